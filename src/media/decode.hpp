// Photo decoding for analysis: a JPEG, or the largest JPEG preview embedded in a RAW file, decoded
// at a reduced DCT scale chosen for a wanted long side and turned upright. RAW sensor data is
// never decoded. Pure; safe on many blocking threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "media/image.hpp"
#include "media/kind.hpp"

namespace vedeve::media {

// Decodes `path` of kind jpeg or raw at the smallest of the 1/8, 1/4 and 1/2 scales that reaches
// `wanted_side` in one dimension (full size when none does or the scaled decode fails), upright.
// The result is in memory, 8-bit grey or RGB from the scaled decode, the full decoder's own layout
// otherwise; it is not resized to the wanted side. Errors: the input/output error of the read,
// "No embedded preview found in this RAW file", "Unsupported format", or the codec's image error.
Result<Image> decode_reduced(const std::string& path, Kind kind, std::int32_t wanted_side);

// The scaled decode alone, not oriented; its error texts only choose the fallback.
Result<Image, std::string> scaled_jpeg(std::span<const std::uint8_t> jpeg, std::int32_t wanted_side);

}  // namespace vedeve::media
