/*
 * Turns detections into face counts, closed-eyes results and photo-space boxes, on threads whose
 * callers wait with a deadline. `analyze_cull` gets one answer after detection and scoring, while
 * `analyze_within` gets the count first and the eyes after it, through two separate channels. Both
 * reserve a thread slot before the photo is copied, and a run whose detection fails ends without
 * sending. Boxes stay in detector-frame pixels for the face order and the size rule.
 */
#include "face/analyze.hpp"

#include <algorithm>
#include <cmath>

#include "face/scores.hpp"

namespace vedeve::face {

namespace {

constexpr std::uint32_t kMaxCount = 100;
constexpr std::size_t kScoredFaces = 12;
constexpr std::size_t kMainFaces = 3;
// In detector-frame pixels, so the limit in the photo grows with its size: at a scale of 0.16 (a
// landscape photo 4000 pixels wide), 40 here means 250 photo pixels.
constexpr float kJudgedSide = 40.0f;
constexpr float kClosed = 0.5f;

std::uint32_t capped_count(std::size_t faces) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(faces, kMaxCount));
}

bool judged_size(const Face& face) { return smaller_side(face.box) >= kJudgedSide; }

// A wink does not count: blinks of 0.9 and 0.2 are not closed eyes, although `cull_analysis`
// reports 0.9 as that face's blink.
bool closed_eyes(const FaceScores& s) { return s.blink_left >= kClosed && s.blink_right >= kClosed; }

// The rectangle's start on one axis and its length, from the clamped edges in photo pixels.
std::pair<std::uint32_t, std::uint32_t> span_of(float low, float high, std::uint32_t size) {
    // `size` must be at least 1; `detect` refuses a photo without pixels. Edges 10.3 and 20.2 give
    // start 10 and length 21 - 10 = 11. A box clamped onto the far edge of 100 pixels has both
    // edges at 100, so its start is pulled back to 99 and its length is 1.
    const std::uint32_t start = std::min(static_cast<std::uint32_t>(std::floor(low)), size - 1);
    const std::int64_t length = static_cast<std::int64_t>(std::ceil(high)) - start;
    return {start, static_cast<std::uint32_t>(std::max<std::int64_t>(length, 1))};
}

CullFace cull_face(const Face& face, float scale, std::uint32_t width, std::uint32_t height, float blink, float smile) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // Division by the scale goes from frame to photo. The clamp must precede `span_of`: a box can
    // reach past the photo's edge, and a negative or NaN value has no defined conversion to an
    // unsigned integer.
    const float x1 = hold(face.box.x1 / scale, w);
    const float y1 = hold(face.box.y1 / scale, h);
    const float x2 = hold(face.box.x2 / scale, w);
    const float y2 = hold(face.box.y2 / scale, h);
    CullFace out;
    const float bx1 = x1 / w, by1 = y1 / h, bx2 = x2 / w, by2 = y2 / h;
    out.box = {bx1, by1, bx2, by2};
    std::tie(out.rect.x, out.rect.w) = span_of(x1, x2, width);
    std::tie(out.rect.y, out.rect.h) = span_of(y1, y2, height);
    out.area = (bx2 - bx1) * (by2 - by1);
    out.blink = blink;
    out.smile = smile;
    return out;
}

// The cull analysis itself, on the run's own thread.
std::optional<CullAnalysis> cull_analysis(const media::RgbPicture& photo) {
    auto detection = detect(photo);
    if (!detection) return std::nullopt;
    const std::vector<Face> faces = in_face_order(std::move(detection->faces));
    const float scale = detection->scale;

    CullAnalysis out;
    Eyes eyes;
    bool eyes_known = false;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const Face& face = faces[i];
        std::optional<FaceScores> scored;
        if (i < kScoredFaces) {
            // A face that fails to score is only left unscored; the photo's result stands.
            if (auto s = scores(photo, FaceCrop::of(face, scale))) scored = *s;
        }
        float blink = 0, smile = 0;
        if (scored) {
            blink = std::max(scored->blink_left, scored->blink_right);
            smile = (scored->smile_left + scored->smile_right) * 0.5f;
            if (judged_size(face)) {
                // Set only by a judged face that was scored, so a photo with none reports no eyes
                // result instead of zero closed.
                eyes_known = true;
                if (closed_eyes(*scored)) {
                    ++eyes.closed_count;
                    // `i` counts unjudged faces too: a narrow 30×200 box (area 6000) sorts before
                    // a 50×50 one (2500) and takes one of the three places, which it does not in
                    // `eyes_of`.
                    if (i < kMainFaces) eyes.closed_main = true;
                }
            }
        }
        out.faces.push_back(cull_face(face, scale, photo.width, photo.height, blink, smile));
    }
    out.analysis.face_count = capped_count(faces.size());
    if (eyes_known) out.analysis.eyes = eyes;
    return out;
}

}  // namespace

std::vector<Face> in_face_order(std::vector<Face> faces) {
    std::stable_sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) { return area(a.box) > area(b.box); });
    return faces;
}

std::optional<Eyes> eyes_of(const std::vector<Face>& faces, float scale, const media::RgbPicture& photo) {
    std::vector<Face> judged;
    std::copy_if(faces.begin(), faces.end(), std::back_inserter(judged), judged_size);
    if (judged.empty()) return std::nullopt;
    judged = in_face_order(std::move(judged));
    Eyes eyes;
    for (std::size_t j = 0; j < judged.size(); ++j) {
        auto s = scores(photo, FaceCrop::of(judged[j], scale));
        // One failed score voids the whole result, because a partial count would look like a
        // complete one; `cull_analysis` only leaves that face out.
        if (!s) return std::nullopt;
        if (closed_eyes(*s)) {
            ++eyes.closed_count;
            if (j < kMainFaces) eyes.closed_main = true;
        }
    }
    return eyes;
}

std::optional<CullAnalysis> analyze_cull(const media::RgbPicture& photo, std::chrono::milliseconds deadline) {
    auto slot = reserve_face_thread();
    if (!slot) return std::nullopt;
    auto [sender, receiver] = OneShot<CullAnalysis>::make();
    bool started = start_face_thread_moving(std::move(*slot), [photo, sender = std::move(sender)]() mutable {
        if (auto result = cull_analysis(photo)) sender.send(std::move(*result));
    });
    if (!started) return std::nullopt;
    return receiver.wait_until(std::chrono::steady_clock::now() + deadline);
}

std::optional<Pending> analyze_impl(const media::RgbPicture& photo, bool eyes) {
    auto slot = reserve_face_thread();
    if (!slot) return std::nullopt;
    auto [count_tx, count_rx] = OneShot<std::uint32_t>::make();
    auto [eyes_tx, eyes_rx] = OneShot<std::optional<Eyes>>::make();
    bool started = start_face_thread_moving(
        std::move(*slot),
        [photo, eyes, count_tx = std::move(count_tx), eyes_tx = std::move(eyes_tx)]() mutable {
            auto detection = detect(photo);
            if (!detection) return;
            // Sent before any scoring, so that slow or failing blink scores cannot cost the caller
            // the count.
            count_tx.send(capped_count(detection->faces.size()));
            if (eyes) eyes_tx.send(eyes_of(detection->faces, detection->scale, photo));
        });
    if (!started) return std::nullopt;
    return Pending{std::move(count_rx), std::move(eyes_rx), std::chrono::steady_clock::now()};
}

Analysis analyze_within(const media::RgbPicture& photo, bool face_count, bool eyes_state,
                        std::chrono::milliseconds count_deadline, std::chrono::milliseconds eyes_deadline) {
    Analysis out;
    auto pending = analyze_impl(photo, eyes_state);
    if (!pending) return out;
    auto count = pending->count.wait_until(pending->started + count_deadline);
    if (!count) return out;
    if (face_count) out.face_count = *count;
    if (eyes_state) {
        // The eyes' time starts when the count has arrived, not at `started`: with the defaults, a
        // count after 1.8 s lets the eyes take until 2.3 s.
        if (auto eyes = pending->eyes.wait_until(std::chrono::steady_clock::now() + eyes_deadline)) out.eyes = *eyes;
    }
    return out;
}

}  // namespace vedeve::face
