// What the reduced decode and the preview renderer share: the JPEG bytes of a photo file by kind
// (the whole file, or the largest preview embedded in a RAW) with the orientation that turns it
// upright, and the full-size JPEG load under the decode limit. Pure; safe on many threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "media/image.hpp"
#include "media/kind.hpp"
#include "media/transform.hpp"

namespace vedeve::media {

inline constexpr const char* kUnsupportedFormat = "Unsupported format";
inline constexpr const char* kNoEmbeddedPreview = "No embedded preview found in this RAW file";

struct JpegSource {
    std::span<const std::uint8_t> jpeg;  // a view into the file's bytes
    std::optional<Transform> orientation;
};

// For kind jpeg the whole file, oriented by its own EXIF; for kind raw the embedded preview,
// oriented by the RAW's own Orientation, else by the preview's. Other kinds are unsupported.
Result<JpegSource> jpeg_source(std::span<const std::uint8_t> file, std::optional<Kind> kind);

// The bytes loaded as JPEG (no sniffing), header only: the decode limit is checked before any
// pixel is decoded. The image refers to `jpeg`, which must outlive it.
Result<Image> load_jpeg(std::span<const std::uint8_t> jpeg);

}  // namespace vedeve::media
