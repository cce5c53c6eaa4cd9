// The face count the people filter asks for. Face analysis is not part of this build yet, so
// every photo answers "no count": the people filter lets such shots pass and the scan summary
// counts them as "facesUnknown". Stateless; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "media/kind.hpp"

namespace vedeve::face {

std::optional<std::uint32_t> count_for_filter(const std::filesystem::path& path, media::Kind kind);

}  // namespace vedeve::face
