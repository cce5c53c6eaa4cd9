/*
 * Builds the libvips operations that turn or mirror a picture. The public functions run their
 * `_once` halves inside vips_work, and these go through two helpers, rotate and flip, which hand
 * the new VipsImage to Image::adopt or return the libvips failure. The source image is not
 * altered.
 */
#include "media/transform.hpp"

#include <vips/vips.h>

namespace vedeve::media {

namespace {

Result<Image> rotate(const Image& image, VipsAngle angle) {
    // No turn needs no operation: the result shares the source image.
    if (angle == VIPS_ANGLE_D0) return image.share();
    VipsImage* out = nullptr;
    if (vips_rot(image.get(), &out, angle, nullptr) != 0) return Err(vips_failure("Couldn't rotate the image"));
    return Image::adopt(out);
}

Result<Image> flip(const Image& image, VipsDirection direction) {
    VipsImage* out = nullptr;
    if (vips_flip(image.get(), &out, direction, nullptr) != 0) return Err(vips_failure("Couldn't flip the image"));
    return Image::adopt(out);
}

}  // namespace

std::optional<Transform> transform_of_exif(int value) {
    if (value < 1 || value > 8) return std::nullopt;
    // Relies on the order of the enum, which follows the EXIF numbers from 1: value 6 becomes 5,
    // Rotate90. Reordering the members would turn pictures wrongly.
    return static_cast<Transform>(value - 1);
}

static Result<Image> apply_transform_once(const Image& image, Transform transform) {
    switch (transform) {
        case Transform::None: return image.share();
        case Transform::FlipHorizontal: return flip(image, VIPS_DIRECTION_HORIZONTAL);
        case Transform::Rotate180: return rotate(image, VIPS_ANGLE_D180);
        case Transform::FlipVertical: return flip(image, VIPS_DIRECTION_VERTICAL);
        // The rotation has to come first. Flipping before a 90° turn would give the result of
        // Rotate270FlipHorizontal instead. TRY returns early if the rotation fails.
        case Transform::Rotate90FlipHorizontal: return flip(TRY(rotate(image, VIPS_ANGLE_D90)), VIPS_DIRECTION_HORIZONTAL);
        case Transform::Rotate90: return rotate(image, VIPS_ANGLE_D90);
        case Transform::Rotate270FlipHorizontal:
            return flip(TRY(rotate(image, VIPS_ANGLE_D270)), VIPS_DIRECTION_HORIZONTAL);
        case Transform::Rotate270: return rotate(image, VIPS_ANGLE_D270);
    }
    return image.share();
}

Result<Image> apply_transform(const Image& image, Transform transform) {
    return vips_work([&] { return apply_transform_once(image, transform); });
}

static Result<Image> rotate_quarter_turns_once(const Image& image, unsigned turns) {
    static constexpr VipsAngle kAngles[] = {VIPS_ANGLE_D0, VIPS_ANGLE_D90, VIPS_ANGLE_D180, VIPS_ANGLE_D270};
    // The remainder keeps the index within the four angles: 5 turns pick entry 1, 90°.
    return rotate(image, kAngles[turns % 4]);
}

Result<Image> rotate_quarter_turns(const Image& image, unsigned turns) {
    return vips_work([&] { return rotate_quarter_turns_once(image, turns); });
}

}  // namespace vedeve::media
