// The one renderer of JPEG previews from photo files: decode any decodable kind, fit it into a
// maximum side, turn it upright, apply the user's quarter turns and horizon levelling, and encode
// a baseline JPEG without metadata. It also hands back the exact 8-bit RGB picture it encoded, for
// analysis of what the preview shows. Nothing is written to disk. Pure; safe on many blocking
// threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/image.hpp"
#include "media/kind.hpp"
#include "media/transform.hpp"

namespace vedeve::media {

struct Preview {
    std::vector<std::uint8_t> jpeg;
    RgbPicture picture;  // the pixels `jpeg` encodes
};

// Renders `path` by its kind: jpeg and raw (its embedded preview) decode as JPEG and are turned by
// their EXIF orientation; image is recognised by its content and is not turned. Errors: the
// input/output error of the read, "No embedded preview found in this RAW file", "Unsupported
// format" (unsupported, video, no kind) or the codec's image error.
Result<Preview> render_preview(const std::string& path, std::optional<Kind> kind, std::uint32_t max_side,
                               std::uint8_t quality, float level_angle, std::uint8_t quarter_turns);

// The second half of `render_preview`, on an already decoded image.
Result<Preview> encode_preview(const Image& image, std::optional<Transform> orientation, std::uint32_t max_side,
                               std::uint8_t quality, std::uint8_t quarter_turns, float level_angle);

// `image` (8-bit sRGB, three bands) as a baseline JPEG of `quality` without metadata; a failure is
// the codec's image error.
Result<std::vector<std::uint8_t>> encode_jpeg(const Image& image, std::uint8_t quality);

// The horizon levelling step alone: `picture` turned by `angle_degrees` (clockwise for a positive
// angle, within ±45°) and cropped to the largest centred rectangle of its aspect ratio with no empty
// corners. Its size depends only on the absolute angle.
RgbPicture level(const RgbPicture& picture, float angle_degrees);

}  // namespace vedeve::media
