/*
 * Turns one detected face into four scores by running two models in a row. scores samples the face
 * square with crop_input, runs the landmark model on it, maps the points back with
 * blendshape_input and picks four values from the second model's output. Both mappings use the
 * same FaceCrop, so the turn and scale used for sampling are also those used on the way back. The
 * first step that fails ends the run with its error text.
 */
#include "face/scores.hpp"

#include <algorithm>
#include <cmath>

namespace vedeve::face {

// Dividing by scale brings the box back to photo pixels; the angle is the same at either scale. A
// box from 100 to 200 across and 100 to 220 down at scale 0.5 gives centre (300, 320) and side 120
// / 0.5 * 1.5 = 360.
FaceCrop FaceCrop::of(const Face& face, float scale) {
    FaceCrop crop;
    crop.angle = std::atan2(face.left_eye.y - face.right_eye.y, face.left_eye.x - face.right_eye.x);
    crop.cx = (face.box.x1 + face.box.x2) * 0.5f / scale;
    crop.cy = (face.box.y1 + face.box.y2) * 0.5f / scale;
    crop.size = std::max(std::max(face.box.x2 - face.box.x1, 0.0f), std::max(face.box.y2 - face.box.y1, 0.0f)) / scale * 1.5f;
    return crop;
}

void crop_input(const media::RgbPicture& photo, const FaceCrop& crop, std::span<float> out) {
    const float sin = std::sin(crop.angle);
    const float cos = std::cos(crop.angle);
    const float max_x = static_cast<float>(photo.width - 1);
    const float max_y = static_cast<float>(photo.height - 1);
    const std::size_t stride = std::size_t{photo.width} * 3;
    const std::uint8_t* px = photo.pixels.data();
    float* o = out.data();
    for (int r = 0; r < kCropSide; ++r) {
        const float v = (static_cast<float>(r) + 0.5f) / kCropSide - 0.5f;
        for (int c = 0; c < kCropSide; ++c, o += 3) {
            const float u = (static_cast<float>(c) + 0.5f) / kCropSide - 0.5f;
            // With angle 0, size 256 and cx 128, column 0 gives u * 256 = -127.5 and so sx = 0:
            // taking off 0.5 turns a position into a pixel index.
            const float sx = hold((u * cos - v * sin) * crop.size + crop.cx - 0.5f, max_x);
            const float sy = hold((u * sin + v * cos) * crop.size + crop.cy - 0.5f, max_y);
            const float fx0 = std::floor(sx);
            const float fy0 = std::floor(sy);
            const std::uint32_t x0 = static_cast<std::uint32_t>(fx0);
            const std::uint32_t y0 = static_cast<std::uint32_t>(fy0);
            // On the last column or row the neighbour would lie outside the photo, so the edge
            // pixel stands in for it.
            const std::uint32_t x1 = std::min(x0 + 1, photo.width - 1);
            const std::uint32_t y1 = std::min(y0 + 1, photo.height - 1);
            const float fx = sx - fx0;
            const float fy = sy - fy0;
            const std::uint8_t* p00 = px + y0 * stride + x0 * 3;
            const std::uint8_t* p10 = px + y0 * stride + x1 * 3;
            const std::uint8_t* p01 = px + y1 * stride + x0 * 3;
            const std::uint8_t* p11 = px + y1 * stride + x1 * 3;
            for (int ch = 0; ch < 3; ++ch) {
                const float top = p00[ch] * (1.0f - fx) + p10[ch] * fx;
                const float bottom = p01[ch] * (1.0f - fx) + p11[ch] * fx;
                o[ch] = (top * (1.0f - fy) + bottom * fy) / 255.0f;
            }
        }
    }
}

// Applies the same turn as crop_input but keeps positions, so no 0.5 comes off. With angle 0, size
// 512 and cx 300, a landmark x of 192 gives 0.25 * 512 + 300 = 428.
std::vector<float> blendshape_input(std::span<const float> landmarks, const FaceCrop& crop) {
    const float sin = std::sin(crop.angle);
    const float cos = std::cos(crop.angle);
    std::vector<float> points;
    points.reserve(LANDMARK_SUBSET.size() * 2);
    for (std::uint16_t k : LANDMARK_SUBSET) {
        const float a = landmarks[3 * k] / kCropSide - 0.5f;
        const float b = landmarks[3 * k + 1] / kCropSide - 0.5f;
        points.push_back((a * cos - b * sin) * crop.size + crop.cx);
        points.push_back((a * sin + b * cos) * crop.size + crop.cy);
    }
    return points;
}

Result<FaceScores, std::string> scores(const media::RgbPicture& photo, const FaceCrop& crop) {
    auto landmark_model = landmarks();
    if (!landmark_model) return Err(std::move(landmark_model).error());
    // crop_input indexes the pixels without bounds checks and takes 1 off each side, so an empty
    // or short photo must stop here.
    if (photo.width == 0 || photo.height == 0 || photo.pixels.size() != std::size_t{photo.width} * photo.height * 3)
        return Err(std::string("Landmarks failed: the photo's pixels do not match its size"));
    std::vector<float> input(std::size_t{kCropSide} * kCropSide * 3);
    crop_input(photo, crop, input);
    auto marks = (*landmark_model)->run(input);
    if (!marks) return Err("Landmarks failed: " + marks.error());
    if (marks->empty()) return Err(std::string("Landmarks failed: the model gave no output"));
    // The values are viewed inside marks, which must therefore outlive blendshape_input below.
    auto points = floats(marks->front());
    if (!points) return Err(std::move(points).error());
    if (points->size() < kLandmarks * 3)
        return Err("Landmarks failed: the model gave " + std::to_string(points->size()) + " values, not 1434");

    auto blendshape_model = blendshapes();
    if (!blendshape_model) return Err(std::move(blendshape_model).error());
    auto shapes = (*blendshape_model)->run(blendshape_input(*points, crop));
    if (!shapes) return Err("Blendshapes failed: " + shapes.error());
    if (shapes->empty()) return Err(std::string("Blendshapes failed: the model gave no output"));
    auto values = floats(shapes->front());
    if (!values) return Err(std::move(values).error());
    // The highest index read is 45, so 46 values are enough.
    if (values->size() < 46)
        return Err("Blendshapes failed: the model gave " + std::to_string(values->size()) + " values, not 52");
    const auto& v = *values;
    return FaceScores{v[9], v[10], v[44], v[45]};
}

}  // namespace vedeve::face
