// The face count the people filter of a source scan asks for: the photo decoded at reduced size
// (its longer side at least 640 pixels) and the detector run on a thread of its own (see
// face/analyze.hpp for how runs wait). None when the file cannot be decoded, the detector fails
// or gives no answer within the deadline; the people filter lets such shots pass and the scan
// summary counts them as "facesUnknown". A build without the face models gives none for every
// photo. Stateless; any number of threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "media/kind.hpp"

namespace vedeve::face {

// The number of faces in the photo at `path`, at most 100, waiting at most `deadline` after
// decoding.
std::optional<std::uint32_t> count_for_filter(const std::filesystem::path& path, media::Kind kind,
                                              std::chrono::milliseconds deadline = std::chrono::milliseconds(8000));

}  // namespace vedeve::face
