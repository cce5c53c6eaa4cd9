// Face analysis runs: detection (face/detect.hpp) and blink and smile scores (face/scores.hpp)
// for the cull analysis of a copied photo (`analyze_cull`) and for preview rendering
// (`analyze_within`); the people filter's count is in face/count.hpp.
//
// Model inference can take long or hang, so every run works on a detached thread of its own with
// a copy of the photo, and the caller waits for its answer until a deadline (face/run_thread.hpp).
// A run that misses its deadline or fails gives no result, never an error, and logs nothing.
//
// Rules shared by the runs:
// - Face order: by box area in the detector frame, largest first; equal areas keep detection
//   order. "Index" is the place in this order.
// - A judged face has blink scores and a smaller box side of at least 40 detector pixels.
// - Closed eyes: both blinks at least 0.5.
//
// Stateless; any thread, any number at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "face/analysis.hpp"
#include "face/detect.hpp"
#include "face/run_thread.hpp"
#include "media/image.hpp"

namespace vedeve::face {

// One face of the cull analysis.
struct CullFace {
    // The face box in the photo, clamped to it and divided by its width (x) and height (y), so
    // every value lies in [0, 1]. Computed in f32.
    struct {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    } box;
    // The face's pixel rectangle: inside the photo, at least 1×1.
    struct {
        std::uint32_t x = 0, y = 0, w = 0, h = 0;
    } rect;
    double area = 0;  // the box's share of the photo's area, computed in f32
    float blink = 0;  // the larger blink; 0 when the face was not scored
    float smile = 0;  // the mean of the two smile sides; 0 when the face was not scored
};

struct CullAnalysis {
    Analysis analysis;
    std::vector<CullFace> faces;  // every detected face (also beyond 100), in face order
};

// The cull analysis of `photo`: every face with its box, rectangle, blink and smile (the 12
// largest scored), the face count (at most 100) and the closed-eyes result, where `closed_main`
// means a face with closed eyes at index 0, 1 or 2. None when it takes longer than `deadline`.
std::optional<CullAnalysis> analyze_cull(const media::RgbPicture& photo, std::chrono::milliseconds deadline = std::chrono::milliseconds(3500));

// The face count (when `face_count`) and closed-eyes result (when `eyes_state`) of a preview,
// waiting at most `count_deadline` for the count and then `eyes_deadline` more for the eyes.
// Without a count within its deadline, the result is empty.
Analysis analyze_within(const media::RgbPicture& photo, bool face_count, bool eyes_state,
                        std::chrono::milliseconds count_deadline = std::chrono::milliseconds(2000),
                        std::chrono::milliseconds eyes_deadline = std::chrono::milliseconds(500));

// The thread of `analyze_within`: it sends the count (at most 100) once detected, then, when
// `eyes` is set, the result of `eyes_of`. None when no thread could be started.
struct Pending {
    OneShot<std::uint32_t>::Receiver count;
    OneShot<std::optional<Eyes>>::Receiver eyes;
    Deadline started;
};
std::optional<Pending> analyze_impl(const media::RgbPicture& photo, bool eyes);

// The closed-eyes result of a detection: every judged face scored (no limit), `closed_main` for
// a face with closed eyes among the first three judged faces. None when no face is judged or any
// judged face fails to score.
std::optional<Eyes> eyes_of(const std::vector<Face>& faces, float scale, const media::RgbPicture& photo);

// The faces in face order.
std::vector<Face> in_face_order(std::vector<Face> faces);

}  // namespace vedeve::face
