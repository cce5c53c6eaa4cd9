// Blink and smile scores of one face: the face is cut out of the photo as an upright square along
// its eye line, the landmark model finds 478 points in it, and 146 of them, mapped back to photo
// pixels, go to the blendshape model, whose outputs 9, 10, 44 and 45 are the two blinks and the
// two sides of a smile (each from 0 to 1).
//
// Stateless; any number of threads may score at once (they share the built models).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "face/detect.hpp"
#include "face/model.hpp"
#include "media/image.hpp"
#include "util/result.hpp"

namespace vedeve::face {

// The square to cut out, in photo pixels.
struct FaceCrop {
    float cx = 0, cy = 0;  // centre
    float angle = 0;       // the direction of the eye line, in radians
    float size = 0;        // the side

    // The square of a detected face: centred on its box, 1.5 times the box's longer side, turned
    // along the line from the right eye to the left eye. `scale` is the detection's.
    static FaceCrop of(const Face& face, float scale);
};

struct FaceScores {
    float blink_left = 0;
    float blink_right = 0;
    float smile_left = 0;
    float smile_right = 0;
    bool operator==(const FaceScores&) const = default;
};

inline constexpr int kCropSide = 256;
inline constexpr std::size_t kLandmarks = 478;

// The landmarks whose points the blendshape model takes, in the order it expects them.
inline constexpr std::array<std::uint16_t, 146> LANDMARK_SUBSET = {
    0,   1,   4,   5,   6,   7,   8,   10,  13,  14,  17,  21,  33,  37,  39,  40,  46,  52,  53,  54,
    55,  58,  61,  63,  65,  66,  67,  70,  78,  80,  81,  82,  84,  87,  88,  91,  93,  95,  103, 105,
    107, 109, 127, 132, 133, 136, 144, 145, 146, 148, 149, 150, 152, 153, 154, 155, 157, 158, 159, 160,
    161, 162, 163, 168, 172, 173, 176, 178, 181, 185, 191, 195, 197, 234, 246, 249, 251, 263, 267, 269,
    270, 276, 282, 283, 284, 285, 288, 291, 293, 295, 296, 297, 300, 308, 310, 311, 312, 314, 317, 318,
    321, 323, 324, 332, 334, 336, 338, 356, 361, 362, 365, 373, 374, 375, 377, 378, 379, 380, 381, 382,
    384, 385, 386, 387, 388, 389, 390, 397, 398, 400, 402, 405, 409, 415, 454, 466, 468, 469, 470, 471,
    472, 473, 474, 475, 476, 477,
};

// The scores of the face `crop` in `photo` (8-bit RGB, at least 1×1), or the failure: a model's
// load failure, "Landmarks failed: …", "Blendshapes failed: …" or an output's type mismatch.
Result<FaceScores, std::string> scores(const media::RgbPicture& photo, const FaceCrop& crop);

// The steps, for tests and the benchmark.

// The landmark model's input, [1, 256, 256, 3] written into `out`: the square sampled at
// half-pixel centres with bilinear interpolation, the photo's border repeated outside it, RGB / 255.
void crop_input(const media::RgbPicture& photo, const FaceCrop& crop, std::span<float> out);
// The blendshape model's input, [1, 146, 2]: the subset's points of the landmark output (478 × x,
// y, z in pixels of the square), mapped back to photo pixels.
std::vector<float> blendshape_input(std::span<const float> landmarks, const FaceCrop& crop);

}  // namespace vedeve::face
