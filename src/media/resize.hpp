// The one resize of the project: an image brought to exactly the asked width and height, each axis
// on its own, with a chosen kernel. Pure; safe on many threads at once.
#pragma once

#include "media/image.hpp"

namespace vedeve::media {

enum class ResizeKernel {
    CatmullRom,  // cubic convolution when shrinking, bicubic interpolation when enlarging
    Triangle,    // linear when shrinking, bilinear when enlarging
    Box,         // area average when shrinking, nearest neighbour when enlarging
};

// `image` at exactly `width` × `height` (both at least 1). An axis already at its size is left
// alone. The result is lazy: its pixels are computed when read.
Result<Image> resize_exact(const Image& image, int width, int height, ResizeKernel kernel);

}  // namespace vedeve::media
