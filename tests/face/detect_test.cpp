// Face detection without a model: the fit into the detector frame, the input planes, and the
// decoding, ordering and suppression of canned detector outputs.
#include <gtest/gtest.h>

#include <cmath>

#include "face/detect.hpp"
#include "face/fakes.hpp"

using namespace vedeve;
using namespace vedeve::facetest;

namespace {

// A photo whose every pixel tells where it is: R = x, G = y, B = x + y (mod 256).
media::RgbPicture gradient(std::uint32_t width, std::uint32_t height) {
    // grey() already sizes the buffer to three bytes per pixel, so the loop only overwrites
    // values.
    media::RgbPicture p = grey(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* px = &p.pixels[(std::size_t{y} * width + x) * 3];
            px[0] = static_cast<std::uint8_t>(x);
            px[1] = static_cast<std::uint8_t>(y);
            px[2] = static_cast<std::uint8_t>(x + y);
        }
    }
    return p;
}

// The detector's input as a model sees it, and the scale.
struct Seen {
    std::vector<float> planes;
    float scale = 0;
};
Seen seen_by_detector(const media::RgbPicture& photo) {
    // All-zero outputs hold no face, so the run serves only to record the input. If detection
    // fails, the planes may come back empty, which is why callers assert their size before
    // indexing.
    auto model = canned(Anchors().tensors());
    auto d = face::detect_with(*model, photo);
    EXPECT_TRUE(d) << (d ? "" : d.error());
    auto inputs = model->inputs();
    EXPECT_EQ(inputs.size(), 1u);
    return {inputs.empty() ? std::vector<float>{} : inputs[0], d ? d->scale : 0};
}

// Planes lie one after another, each row by row: plane 1 at (17, 300) is 409600 + 192000 + 17 =
// 601617.
float plane(const std::vector<float>& planes, int p, int x, int y) {
    return planes[std::size_t(p) * 640 * 640 + std::size_t(y) * 640 + x];
}

face::Face face_at(face::Box box, float score) {
    face::Face f;
    f.box = box;
    f.score = score;
    return f;
}

}  // namespace

TEST(FaceFit, SizesAndScales) {
    // The longer side becomes 640 and the other is rounded to the nearest pixel, at least 1. For
    // 6000×4000 the height is 4000 × 640 / 6000 = 426.67, so 427; for 10000×1 it would be 0.064
    // and is raised to 1. Small photos are enlarged.
    struct Case {
        std::uint32_t w, h;
        int fw, fh;
    } cases[] = {
        {640, 640, 640, 640},   {1280, 960, 640, 480},  {320, 200, 640, 400},  {6000, 4000, 640, 427},
        {1, 1, 640, 640},       {10000, 1, 640, 1},     {641, 640, 640, 639},  {1280, 5, 640, 3},  // 2.5 rounds up
        {1067, 1600, 427, 640}, {640, 641, 639, 640},
    };
    for (const auto& c : cases) {
        auto fit = face::fit_size(c.w, c.h);
        EXPECT_EQ(fit.width, c.fw) << c.w << "x" << c.h;
        EXPECT_EQ(fit.height, c.fh) << c.w << "x" << c.h;
    }
}

TEST(FaceFit, ThePlanesAreBlueGreenRedWithRawValuesAndZerosOutside) {
    // Exactly 640×640: used as it is, s = 1, every value the pixel's own.
    media::RgbPicture square = gradient(640, 640);
    Seen s = seen_by_detector(square);
    ASSERT_EQ(s.planes.size(), 3u * 640 * 640);
    EXPECT_EQ(s.scale, 1.0f);
    // Points off the diagonal reveal swapped axes or channels: at (17, 300) red is 17, green 300 -
    // 256 = 44 and blue 317 - 256 = 61.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{639, 0}, std::pair{17, 300}, std::pair{639, 639}}) {
        const std::uint8_t* px = &square.pixels[(std::size_t(y) * 640 + x) * 3];
        EXPECT_EQ(plane(s.planes, 0, x, y), px[2]) << x << "," << y;  // blue
        EXPECT_EQ(plane(s.planes, 1, x, y), px[1]) << x << "," << y;  // green
        EXPECT_EQ(plane(s.planes, 2, x, y), px[0]) << x << "," << y;  // red
    }

    // Larger and smaller photos of one colour: the fitted area holds it (raw, not scaled), the
    // rest stays 0.
    struct Case {
        std::uint32_t w, h;
        int fw, fh;
        float scale;
    } cases[] = {{1280, 960, 640, 480, 0.5f}, {320, 200, 640, 400, 2.0f}, {6000, 4000, 640, 427, 640.0f / 6000.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        media::RgbPicture photo = grey(c.w, c.h);
        for (std::size_t i = 0; i < photo.pixels.size(); i += 3) {
            photo.pixels[i] = 200;     // red
            photo.pixels[i + 1] = 90;  // green
            photo.pixels[i + 2] = 10;  // blue
        }
        Seen seen = seen_by_detector(photo);
        ASSERT_EQ(seen.planes.size(), 3u * 640 * 640);
        EXPECT_FLOAT_EQ(seen.scale, c.scale);
        for (auto [x, y] : {std::pair{0, 0}, std::pair{c.fw - 1, c.fh - 1}, std::pair{c.fw / 2, c.fh / 3}}) {
            // One level of tolerance allows for rounding when the photo is resampled.
            EXPECT_NEAR(plane(seen.planes, 0, x, y), 10, 1);
            EXPECT_NEAR(plane(seen.planes, 1, x, y), 90, 1);
            EXPECT_NEAR(plane(seen.planes, 2, x, y), 200, 1);
        }
        for (int p = 0; p < 3; ++p) {
            for (int y = 0; y < 640; ++y) {
                // Rows inside the fitted height are checked from its right edge on, rows below it
                // from column 0. The comparison is exact, so no colour may bleed over the border.
                for (int x = (y < c.fh ? c.fw : 0); x < 640; ++x) ASSERT_EQ(plane(seen.planes, p, x, y), 0) << x << "," << y;
            }
        }
    }
}

// The score is the square root of class times objectness, each first clamped to 0..1. Centres and
// eyes are anchor column or row plus offset, times the stride; box sides are exp(value) times the
// stride.
TEST(FaceDetect, DecodesAnchorsRowByRowAndKeepsScoresFromPointSix) {
    Anchors a;
    // Stride 32, row 2, column 3: centre (112, 80), a 32×32 box; eyes a quarter in.
    a.set(2, 2 * 20 + 3, 1.0f, 0.81f, {0.5f, 0.5f, 0.0f, 0.0f}, {0.25f, 0.25f, 0.75f, 0.25f});
    // Stride 16, row 10, column 30: a score of exactly 0.6 passes, eyes far outside box and frame.
    a.set(1, 10 * 40 + 30, 0.6f, 0.6f, {0.0f, 0.0f, 1.0f, 1.0f}, {-5.0f, -20.0f, 30.0f, 25.0f});
    // Just below the threshold, and negative or large values clamped: both dropped.
    a.set(1, 0, 0.6f, 0.59f, {0.5f, 0.5f, 1.0f, 1.0f}, {});
    // Clamping turns -4 into 0 and 7 into 1, so the score is 0. Unclamped, the product -28 would
    // have no real square root.
    a.set(0, 5, -4.0f, 7.0f, {0.5f, 0.5f, 3.0f, 3.0f}, {});
    // A 640×640 photo has scale 1, so frame and photo coordinates coincide.
    auto d = face::detect_with(*canned(a.tensors()), grey(640, 640));
    ASSERT_TRUE(d) << d.error();
    ASSERT_EQ(d->faces.size(), 2u);

    const face::Face& first = d->faces[0];
    // The square root of 1.0 × 0.81. The centre is (3.5 × 32, 2.5 × 32) and half a side is 16,
    // which gives the box below.
    EXPECT_FLOAT_EQ(first.score, 0.9f);
    EXPECT_EQ(first.box, (face::Box{96, 64, 128, 96}));
    EXPECT_EQ(first.right_eye, (face::Point{104, 72}));
    EXPECT_EQ(first.left_eye, (face::Point{120, 72}));

    const face::Face& second = d->faces[1];
    // Compared exactly, because the threshold is inclusive: a score rounded slightly below 0.6
    // would lose this face.
    EXPECT_EQ(second.score, 0.6f);
    const float half = std::exp(1.0f) * 16 * 0.5f;
    EXPECT_FLOAT_EQ(second.box.x1, 30 * 16 - half);
    EXPECT_FLOAT_EQ(second.box.y2, 10 * 16 + half);
    // Column 30 - 5 and row 10 - 20, times 16, give (400, -160), outside the frame.
    EXPECT_EQ(second.right_eye, (face::Point{25 * 16, -10 * 16}));  // not clamped
    EXPECT_EQ(second.left_eye, (face::Point{60 * 16, 35 * 16}));
}

// Ties follow the order stride 8, 16, 32 and, within a stride, the anchor index. The order of the
// set calls has no effect, since each writes to its own place in the arrays.
TEST(FaceDetect, EqualScoresKeepTheirCollectionOrder) {
    Anchors a;
    const std::array<float, 4> box = {0.5f, 0.5f, std::log(4.0f), std::log(4.0f)};  // 32×32 at stride 8
    a.set(2, 0, 0.8f, 0.8f, {0.5f, 0.5f, 0.0f, 0.0f}, {});  // stride 32 comes last
    a.set(0, 79 * 80 + 70, 0.8f, 0.8f, box, {});           // stride 8, late anchor
    // Anchor 1640, which comes before 79 × 80 + 70 = 6390 although it is set later.
    a.set(0, 20 * 80 + 40, 0.8f, 0.8f, box, {});           // stride 8, earlier anchor
    a.set(1, 39 * 40 + 2, 0.9f, 0.9f, {0.5f, 0.5f, 1.0f, 1.0f}, {});  // higher: first
    auto d = face::detect_with(*canned(a.tensors()), grey(640, 640));
    ASSERT_TRUE(d) << d.error();
    ASSERT_EQ(d->faces.size(), 4u);
    std::vector<std::pair<float, float>> centres;
    // The mean of opposite sides gives back the anchor centre whatever the box size. It also
    // relies on unclamped boxes: the one centred at y = 636 reaches down to 652.
    for (const auto& f : d->faces) centres.emplace_back((f.box.x1 + f.box.x2) / 2, (f.box.y1 + f.box.y2) / 2);
    std::vector<std::pair<float, float>> want = {{2.5f * 16, 39.5f * 16}, {40.5f * 8, 20.5f * 8}, {70.5f * 8, 79.5f * 8}, {16, 16}};
    EXPECT_EQ(centres, want);
}

TEST(FaceDetect, SuppressesOverlapsAboveThreeTenthsAndDropsSmallFaces) {
    const face::Box a{0, 0, 20, 30};     // area 600
    const face::Box b{10, 0, 30, 35};    // area 700; intersection 300, union 1000
    const face::Box c{10, 0, 30, 33.38f};  // union 967.6: overlap 0.31
    // Exact on purpose: only an overlap above 0.3 suppresses, so a result rounded upwards would
    // wrongly remove one of the two faces.
    EXPECT_EQ(face::overlap(a, b), 0.3f);
    EXPECT_NEAR(face::overlap(a, c), 0.31f, 1e-4);
    EXPECT_EQ(face::overlap({5, 5, 5, 5}, {5, 5, 5, 5}), 0.0f);  // empty boxes: no division by zero

    // In the third case the last box overlaps the middle one by 450 / 750 = 0.6 but the first by
    // only about 0.13, so it stays once the middle one is gone. In the fifth, the overlap is 1990
    // / 2100, so the narrow face removes the wider one and is then dropped itself: the size check
    // must run after suppression.
    struct Case {
        const char* name;
        std::vector<face::Face> in;
        std::vector<face::Face> out;
    } cases[] = {
        {"overlap 0.30 keeps both", {face_at(a, 0.7f), face_at(b, 0.8f)}, {face_at(b, 0.8f), face_at(a, 0.7f)}},
        {"overlap 0.31 keeps the higher", {face_at(a, 0.7f), face_at(c, 0.8f)}, {face_at(c, 0.8f)}},
        {"a suppressed face suppresses nothing",
         {face_at(c, 0.8f), face_at(a, 0.7f), face_at({-5, 0, 15, 30}, 0.65f)},
         {face_at(c, 0.8f), face_at({-5, 0, 15, 30}, 0.65f)}},
        {"19.9 pixels wide is dropped, 20 kept",
         {face_at({0, 0, 19.9f, 100}, 0.99f), face_at({100, 100, 120, 140}, 0.7f)},
         {face_at({100, 100, 120, 140}, 0.7f)}},
        {"a small face still suppresses before it is dropped",
         {face_at({0, 0, 19.9f, 100}, 0.99f), face_at({0, 0, 21, 100}, 0.7f)},
         {}},
        {"an inside-out box has no side", {face_at({50, 50, 10, 100}, 0.9f)}, {}},
        {"a box a broken model made NaN is dropped", {face_at({NAN, 0, NAN, 100}, 0.9f)}, {}},
    };
    for (const auto& c : cases) {
        // Results come out by falling score, whatever the input order.
        EXPECT_EQ(face::select_faces(c.in), c.out) << c.name;
    }
}

TEST(FaceDetect, FailuresCarryTheirTexts) {
    Anchors a;
    std::vector<Tensor> int64_first = a.tensors();
    // Name, shape and count match the real output, so the element type is the only thing to object
    // to.
    int64_first[0] = Tensor("cls_8", models::ElementType::Int64, {1, 6400, 1}, {}, std::vector<std::int64_t>(6400, 1));
    std::vector<Tensor> eleven = a.tensors();
    eleven.pop_back();
    std::vector<Tensor> short_boxes = a.tensors();
    // Index 6 is bbox_8, which needs 4 × 6400 = 25600 values. The lengths have to be compared
    // before decoding, which would otherwise read past the 100 given here.
    short_boxes[6] = tensor("bbox_8", std::vector<float>(100, 0));

    struct Case {
        std::shared_ptr<FnModel> model;
        std::string want;
    } cases[] = {
        {failing("the engine stopped"), "Face detection failed: the engine stopped"},
        {canned(int64_first), "the output \"cls_8\" holds int64 values, not float"},
        {canned(eleven), "the detector gave 11 outputs, not 12"},
        {canned(short_boxes), "the detector's outputs for stride 8 differ in length"},
    };
    for (const auto& c : cases) {
        auto d = face::detect_with(*c.model, grey(64, 48));
        ASSERT_FALSE(d);
        // An error from the engine gets the prefix "Face detection failed: ", while complaints
        // about the outputs stand without it.
        EXPECT_EQ(d.error(), c.want);
    }
    // A photo without pixels is refused before any model runs.
    auto model = canned(a.tensors());
    auto empty = face::detect_with(*model, media::RgbPicture{});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Face detection failed: the photo has no pixels");
    // An empty record proves that the model was not run.
    EXPECT_TRUE(model->inputs().empty());

    // Through the cell: its load failure, unchanged.
    UseModels use({.detector = load_failure("Face model failed to load: no such model")});
    auto via_cell = face::detect(grey(64, 48));
    ASSERT_FALSE(via_cell);
    EXPECT_EQ(via_cell.error(), "Face model failed to load: no such model");
}
