// Face detection: the faces of one photo, found by the built-in detector (face/model.hpp).
//
// The detector sees a 640×640 frame: the photo is scaled to fit (aspect kept) and placed at the
// top-left corner, the rest left black. Everything a detection gives is in that frame; one
// scale s (scaled width / photo width) serves both axes, so a frame point (x, y) lies at
// (x / s, y / s) in the photo.
//
// Stateless; any number of threads may detect at once (they share the built detector).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "face/model.hpp"
#include "media/image.hpp"
#include "util/result.hpp"

namespace vedeve::face {

struct Point {
    float x = 0;
    float y = 0;
    bool operator==(const Point&) const = default;
};

struct Box {
    float x1 = 0, y1 = 0;  // top-left corner
    float x2 = 0, y2 = 0;  // bottom-right corner
    bool operator==(const Box&) const = default;
};

// One detected face, in the detector frame.
struct Face {
    Point right_eye;  // the person's right eye: on the left of an upright face in the picture
    Point left_eye;
    Box box;
    float score = 0;  // from 0.6 to 1
    bool operator==(const Face&) const = default;
};

struct Detection {
    std::vector<Face> faces;  // highest score first
    float scale = 1;          // photo to detector frame
};

inline constexpr int kFrame = 640;

// The faces of `photo`, or the failure: the detector's load failure, "Face detection failed: …"
// when the engine fails, or the type-mismatch text of an output that is not f32.
Result<Detection, std::string> detect(const media::RgbPicture& photo);
// The same with a given detector.
Result<Detection, std::string> detect_with(const Model& detector, const media::RgbPicture& photo);

// The steps of a detection, for tests and the benchmark.

// The size `width` × `height` takes in the frame: unchanged at exactly 640×640, otherwise scaled
// by min(640 / w, 640 / h), each side rounded half away from zero and at least 1.
struct FitSize {
    int width = 0;
    int height = 0;
};
FitSize fit_size(std::uint32_t width, std::uint32_t height);

// The detector's input for `photo`: [1, 3, 640, 640] of B, G and R planes with raw 0–255 values,
// the fitted photo at the top left (resampled with the triangle kernel) and zeros elsewhere.
struct DetectorInput {
    std::vector<float> planes;
    float scale = 1;
};
Result<DetectorInput, std::string> detector_input(const media::RgbPicture& photo);

// The candidates of the twelve outputs (scores, objectness, boxes, keypoints per stride 8, 16 and
// 32), in collection order: stride by stride, anchors row by row, those scoring at least 0.6.
Result<std::vector<Face>, std::string> candidates(std::span<const Tensor> outputs);

// The faces of the candidates: sorted by score (stable, highest first), overlaps above 0.3
// suppressed greedily, and faces whose smaller side is under 20 pixels dropped.
std::vector<Face> select_faces(std::vector<Face> candidates);

// The overlap of two boxes: intersection / union (the union at least the f32 epsilon).
float overlap(const Box& a, const Box& b);
// max(x2 − x1, 0) × max(y2 − y1, 0).
float area(const Box& box);
// min(max(x2 − x1, 0), max(y2 − y1, 0)).
float smaller_side(const Box& box);

// `v` held to [0, high], with NaN (from a broken model's output) taken as 0, so that nothing
// derived from it indexes outside a photo.
inline float hold(float v, float high) { return v >= 0.0f ? (v < high ? v : high) : 0.0f; }

}  // namespace vedeve::face
