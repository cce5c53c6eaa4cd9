// The photo as the cull and the judge look at it: decoded, and fitted within 1600 × 1600 with the
// Catmull-Rom kernel. JPEG and RAW photos (their largest embedded JPEG) are decoded at a reduced
// scale and turned upright by their EXIF orientation; other decodable images go through the image
// library's own reader (JPEG, PNG, TIFF, WebP and GIF only), unturned, refused before any pixel is
// decoded when their buffer would pass the decode limit. Pure; safe on many blocking threads.
#pragma once

#include <cstdint>
#include <string>

#include "media/image.hpp"
#include "media/kind.hpp"

namespace vedeve::cull {

// The longest side the analysis works at.
inline constexpr int kAnalysisSide = 1600;

// The message for a file of a kind the cull does not decode.
inline constexpr const char* kCannotCull = "This file can't be culled";

// The decoded photo, computed into memory. Errors: the reduced decoder's own, the image library's
// as an image error, or kCannotCull for kinds other than jpeg, raw and image.
Result<media::Image> decode_photo(const std::string& path, media::Kind kind);

// The size of a width × height picture fitted within max_side × max_side: each side times
// min(max_side / width, max_side / height), rounded, at least 1; unchanged when it already fits.
std::pair<int, int> fitted_size(int width, int height, int max_side);

// `image` fitted within max_side × max_side with the Catmull-Rom kernel (the same image when it fits).
Result<media::Image> fit_within(const media::Image& image, int max_side);

}  // namespace vedeve::cull
