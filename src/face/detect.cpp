/*
 * Finds faces in four steps: fit the photo into the square frame, run the model, decode its
 * outputs into candidate boxes, then drop overlapping and small ones. `detect_with` chains the
 * steps and stops at the first failure; `detect` only supplies the shared model. Coordinates
 * remain in the frame throughout, and the returned scale is what a caller needs to map them back
 * to the photo.
 */
#include "face/detect.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <compare>

#include "media/resize.hpp"

namespace vedeve::face {

namespace {

constexpr int kStrides[] = {8, 16, 32};
constexpr float kMinScore = 0.6f;
constexpr float kMaxOverlap = 0.3f;
constexpr float kMinSide = 20.0f;

std::string picture_problem(const media::RgbPicture& photo) {
    if (photo.width == 0 || photo.height == 0) return "the photo has no pixels";
    // `detector_input` walks the pixels with a bare pointer, so the buffer must hold exactly three
    // bytes per pixel. The product is formed in `size_t` to keep it from wrapping at 32 bits.
    if (photo.pixels.size() != std::size_t{photo.width} * photo.height * 3) return "the photo's pixels do not match its size";
    return {};
}

// The photo at its size in the frame.
Result<media::RgbPicture, std::string> fitted(const media::RgbPicture& photo, FitSize size) {
    if (static_cast<std::uint32_t>(size.width) == photo.width && static_cast<std::uint32_t>(size.height) == photo.height)
        return photo;
    media::vips_init();
    auto image = media::from_picture(photo);
    if (!image) return Err(image.error().display());
    auto resized = media::resize_exact(*image, size.width, size.height, media::ResizeKernel::Triangle);
    if (!resized) return Err(resized.error().display());
    auto picture = media::to_picture(*resized);
    if (!picture) return Err(picture.error().display());
    return std::move(*picture);
}

}  // namespace

FitSize fit_size(std::uint32_t width, std::uint32_t height) {
    if (width == kFrame && height == kFrame) return {kFrame, kFrame};
    // The tighter side decides: 4000×3000 gives min(0.16, 0.213) = 0.16 and so 640×480. In a
    // 6000×4 strip the height comes to 0.43 and rounds to 0, which the clamp lifts to 1 so that
    // the resize has a row to produce.
    const double r = std::min(static_cast<double>(kFrame) / width, static_cast<double>(kFrame) / height);
    auto side = [&](std::uint32_t n) {
        return static_cast<int>(std::clamp<long>(std::lround(n * r), 1, kFrame));
    };
    return {side(width), side(height)};
}

Result<DetectorInput, std::string> detector_input(const media::RgbPicture& photo) {
    if (auto problem = picture_problem(photo); !problem.empty()) return Err(std::move(problem));
    const FitSize size = fit_size(photo.width, photo.height);
    auto picture = fitted(photo, size);
    if (!picture) return Err(std::move(picture).error());

    DetectorInput input;
    constexpr std::size_t plane = std::size_t{kFrame} * kFrame;
    input.planes.assign(3 * plane, 0.0f);
    float* blue = input.planes.data();
    float* green = blue + plane;
    float* red = green + plane;
    const std::uint8_t* px = picture->pixels.data();
    // `px` runs through tightly packed rows of `size.width` pixels, while a plane's rows are
    // `kFrame` apart; the cells to the right and below keep the zeros from `assign`.
    for (int y = 0; y < size.height; ++y) {
        const std::size_t row = std::size_t(y) * kFrame;
        for (int x = 0; x < size.width; ++x, px += 3) {
            red[row + x] = px[0];
            green[row + x] = px[1];
            blue[row + x] = px[2];
        }
    }
    input.scale = static_cast<float>(size.width) / static_cast<float>(photo.width);
    return input;
}

Result<std::vector<Face>, std::string> candidates(std::span<const Tensor> outputs) {
    if (outputs.size() < 12) return Err("the detector gave " + std::to_string(outputs.size()) + " outputs, not 12");
    std::vector<Face> found;
    // The outputs are grouped by kind, then by stride: k = 1 (stride 16) reads outputs 1, 4, 7 and
    // 10.
    for (std::size_t k = 0; k < 3; ++k) {
        auto cls = floats(outputs[k]);
        if (!cls) return Err(std::move(cls).error());
        auto obj = floats(outputs[k + 3]);
        if (!obj) return Err(std::move(obj).error());
        auto bbox = floats(outputs[k + 6]);
        if (!bbox) return Err(std::move(bbox).error());
        auto kps = floats(outputs[k + 9]);
        if (!kps) return Err(std::move(kps).error());
        const std::size_t n = cls->size();
        // `n` comes from the class scores alone, so the other three must cover it before they are
        // indexed by raw pointer. Dividing their sizes avoids multiplying `n`.
        if (obj->size() < n || bbox->size() / 4 < n || kps->size() / 10 < n)
            return Err("the detector's outputs for stride " + std::to_string(kStrides[k]) + " differ in length");

        const float stride = static_cast<float>(kStrides[k]);
        const std::size_t cols = static_cast<std::size_t>(kFrame / kStrides[k]);
        for (std::size_t i = 0; i < n; ++i) {
            // The geometric mean of both scores: 0.9 and 0.5 give 0.67 and pass, 0.9 and 0.3 give
            // 0.52 and do not. The clamp keeps the square root's argument from going negative.
            const float score = std::sqrt(std::clamp((*cls)[i], 0.0f, 1.0f) * std::clamp((*obj)[i], 0.0f, 1.0f));
            // Written so that a score a broken model made NaN never passes.
            if (!(score >= kMinScore)) continue;
            const float col = static_cast<float>(i % cols);
            const float row = static_cast<float>(i / cols);
            const float* b = bbox->data() + 4 * i;
            const float* p = kps->data() + 10 * i;
            // Offsets are in grid cells and sizes are logarithms of cells. At stride 8 there are
            // 80 columns, so i = 85 is column 5, row 1; b[0] = 0.5 puts the centre at x = 44, and
            // b[2] = 0 gives a width of 8, so the box spans 40 to 48.
            const float cx = (b[0] + col) * stride;
            const float cy = (b[1] + row) * stride;
            const float half_w = std::exp(b[2]) * stride * 0.5f;
            const float half_h = std::exp(b[3]) * stride * 0.5f;
            Face face;
            face.box = {cx - half_w, cy - half_h, cx + half_w, cy + half_h};
            face.right_eye = {(p[0] + col) * stride, (p[1] + row) * stride};
            face.left_eye = {(p[2] + col) * stride, (p[3] + row) * stride};
            face.score = score;
            found.push_back(face);
        }
    }
    return found;
}

float area(const Box& box) { return std::max(box.x2 - box.x1, 0.0f) * std::max(box.y2 - box.y1, 0.0f); }

float smaller_side(const Box& box) { return std::min(std::max(box.x2 - box.x1, 0.0f), std::max(box.y2 - box.y1, 0.0f)); }

float overlap(const Box& a, const Box& b) {
    const float w = std::max(std::min(a.x2, b.x2) - std::max(a.x1, b.x1), 0.0f);
    const float h = std::max(std::min(a.y2, b.y2) - std::max(a.y1, b.y1), 0.0f);
    const float inter = w * h;
    const float uni = area(a) + area(b) - inter;
    // Two 100×100 boxes shifted by 50 on one axis share 5000 of 15000, an overlap of 0.33 and thus
    // above the limit. The floor on the union avoids 0 / 0 for two empty boxes.
    return inter / std::max(uni, FLT_EPSILON);
}

std::vector<Face> select_faces(std::vector<Face> found) {
    std::stable_sort(found.begin(), found.end(),
                     [](const Face& a, const Face& b) { return std::strong_order(a.score, b.score) > 0; });
    std::vector<Face> kept;
    // Candidates are compared with kept faces only, so a suppressed box suppresses nothing itself.
    // The size rule runs afterwards: a 19-pixel box with the higher score still removes a 22-pixel
    // box around it before being dropped.
    for (const Face& face : found) {
        bool suppressed = std::any_of(kept.begin(), kept.end(),
                                      [&](const Face& k) { return overlap(k.box, face.box) > kMaxOverlap; });
        if (!suppressed) kept.push_back(face);
    }
    // A box a broken model made NaN is dropped with the small ones.
    std::erase_if(kept, [](const Face& face) { return !(smaller_side(face.box) >= kMinSide); });
    return kept;
}

Result<Detection, std::string> detect_with(const Model& detector, const media::RgbPicture& photo) {
    auto input = detector_input(photo);
    if (!input) return Err("Face detection failed: " + input.error());
    auto outputs = detector.run(input->planes);
    if (!outputs) return Err("Face detection failed: " + outputs.error());
    auto found = candidates(*outputs);
    if (!found) return Err(std::move(found).error());
    return Detection{select_faces(std::move(*found)), input->scale};
}

Result<Detection, std::string> detect(const media::RgbPicture& photo) {
    // This local result shares ownership of the model, which therefore outlives the run even if
    // `set_stand_ins` replaces it meanwhile.
    auto detector = yunet();
    if (!detector) return Err(std::move(detector).error());
    return detect_with(**detector, photo);
}

}  // namespace vedeve::face
