// The eight EXIF orientations as image transforms, and quarter turns. Rotations are clockwise.
// Pure; safe on many threads at once.
#pragma once

#include <cstdint>
#include <optional>

#include "media/image.hpp"

namespace vedeve::media {

enum class Transform : std::uint8_t {
    None,
    FlipHorizontal,
    Rotate180,
    FlipVertical,
    Rotate90FlipHorizontal,  // rotate 90, then flip horizontal
    Rotate90,
    Rotate270FlipHorizontal,  // rotate 270, then flip horizontal
    Rotate270,
};

// The transform that turns a picture tagged with EXIF Orientation `value` upright; none outside 1–8.
std::optional<Transform> transform_of_exif(int value);

Result<Image> apply_transform(const Image& image, Transform transform);
// Rotates by `turns` quarter turns clockwise; only the value modulo 4 counts.
Result<Image> rotate_quarter_turns(const Image& image, unsigned turns);

}  // namespace vedeve::media
