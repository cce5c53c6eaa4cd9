// The sharpness measures of the cull analysis, all on the photo's 8-bit grey version (luma with
// the weights 0.2126, 0.7152 and 0.0722): the overall sharpness (the variance of the Laplacian at
// 800 pixels wide), the peak sharpness (the 95th percentile of the Laplacian variances of 96
// tiles of the photo squeezed to 1200 × 800) and the sharpness of one face (its rectangle brought
// to 160 × 160). Every resize uses the triangle (linear) kernel; responses and variances are
// doubles. Pure; safe on many threads at once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "media/image.hpp"
#include "util/result.hpp"

namespace vedeve::cull {

// An 8-bit grey picture, rows top to bottom.
struct GreyPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// The grey version of an 8-bit RGB picture: (2126 R + 7152 G + 722 B) / 10000, truncated.
GreyPicture grey_of(const media::RgbPicture& picture);

// For every pixel in row-major order: left + right + above + below − 4 × centre, a neighbour
// outside the picture taken from the nearest edge pixel.
std::vector<double> laplacian_response(const GreyPicture& grey);

// The population variance (0 for no values).
double variance(std::span<const double> values);

// The 95th percentile, interpolated between the two nearest ranks of the values sorted by the
// IEEE total order; 0 for no values.
double percentile_95(std::vector<double> values);

// The variances of the 8 × 12 tiles of 100 × 100 of a 1200 × 800 response, row by row; a variance
// that is not above 0 (NaN included) counts as 0.
std::vector<double> tile_variances(std::span<const double> response);

// The sharpness measures; 0 for a picture without pixels. Errors are the image library's.
Result<double> sharpness(const GreyPicture& grey);
Result<double> peak_sharpness(const GreyPicture& grey);

// A face's pixel rectangle in the photo.
struct FaceRect {
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
};
// The sharpness of the rectangle (clamped into the picture, at least 1 × 1).
Result<double> face_sharpness(const GreyPicture& grey, FaceRect rect);

// The grey picture at exactly width × height with the triangle kernel (unchanged at its size).
Result<GreyPicture> resize_grey(const GreyPicture& grey, int width, int height);

}  // namespace vedeve::cull
