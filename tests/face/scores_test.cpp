// Blink and smile scores without the real models: the rotated crop, the landmark points mapped
// back to the photo for the blendshape model, and which outputs become the scores.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "face/fakes.hpp"
#include "face/scores.hpp"

using namespace vedeve;
using namespace vedeve::facetest;

namespace {

constexpr std::size_t kInput = 256 * 256 * 3;

std::vector<float> crop_of(const media::RgbPicture& photo, const face::FaceCrop& crop) {
    std::vector<float> out(kInput, -1.0f);
    face::crop_input(photo, crop, out);
    return out;
}

float at(const std::vector<float>& input, int r, int c, int ch) { return input[(std::size_t(r) * 256 + c) * 3 + ch]; }

std::uint8_t px(const media::RgbPicture& p, std::uint32_t x, std::uint32_t y, int ch) {
    return p.pixels[(std::size_t{y} * p.width + x) * 3 + ch];
}

// A photo of distinct, non-zero pixels.
media::RgbPicture patterned(std::uint32_t width, std::uint32_t height) {
    media::RgbPicture p = grey(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* q = &p.pixels[(std::size_t{y} * width + x) * 3];
            q[0] = static_cast<std::uint8_t>(1 + (x * 7 + y * 3) % 250);
            q[1] = static_cast<std::uint8_t>(1 + (x * 5 + y * 11) % 250);
            q[2] = static_cast<std::uint8_t>(1 + (x + y * 13) % 250);
        }
    }
    return p;
}

}  // namespace

TEST(FaceCrop, AngleZeroSize256AtCentre128IsThePhotosTopLeftSquare) {
    media::RgbPicture photo = patterned(300, 280);
    auto input = crop_of(photo, {128, 128, 0, 256});
    for (int r = 0; r < 256; ++r) {
        for (int c = 0; c < 256; ++c) {
            for (int ch = 0; ch < 3; ++ch) {
                ASSERT_EQ(at(input, r, c, ch), px(photo, c, r, ch) / 255.0f) << r << "," << c << "," << ch;
            }
        }
    }
}

TEST(FaceCrop, EyesOnAVerticalLineComeOutUpright) {
    // An upright face U (rows r, columns c), and the photo it appears in turned a quarter either
    // way, with its eyes on a vertical line.
    media::RgbPicture upright = patterned(256, 256);
    struct Case {
        const char* name;
        // The photo pixel (x, y) that shows U's pixel (r, c).
        std::function<std::pair<std::uint32_t, std::uint32_t>(std::uint32_t, std::uint32_t)> place;
        float angle;
    } cases[] = {
        {"top to the right", [](std::uint32_t r, std::uint32_t c) { return std::pair{255 - r, c}; },
         std::numbers::pi_v<float> / 2},
        {"top to the left", [](std::uint32_t r, std::uint32_t c) { return std::pair{r, 255 - c}; },
         -std::numbers::pi_v<float> / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        media::RgbPicture photo = grey(256, 256);
        for (std::uint32_t r = 0; r < 256; ++r) {
            for (std::uint32_t col = 0; col < 256; ++col) {
                auto [x, y] = c.place(r, col);
                for (int ch = 0; ch < 3; ++ch) photo.pixels[(std::size_t{y} * 256 + x) * 3 + ch] = px(upright, col, r, ch);
            }
        }
        // The eyes of U at row 100, columns 90 (the person's right eye) and 166.
        face::Face face;
        auto [rx, ry] = c.place(100, 90);
        auto [lx, ly] = c.place(100, 166);
        face.right_eye = {float(rx), float(ry)};
        face.left_eye = {float(lx), float(ly)};
        EXPECT_EQ(rx, lx);  // a vertical line
        face.box = {0, 0, 256 / 1.5f, 256 / 1.5f};
        face::FaceCrop crop = face::FaceCrop::of(face, 1.0f);
        EXPECT_FLOAT_EQ(crop.angle, c.angle);
        crop.cx = 128;
        crop.cy = 128;
        crop.size = 256;
        auto input = crop_of(photo, crop);
        for (int r = 0; r < 256; r += 5) {
            for (int col = 0; col < 256; col += 3) {
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_NEAR(at(input, r, col, ch), px(upright, col, r, ch) / 255.0f, 1e-3) << r << "," << col;
            }
        }
    }
}

TEST(FaceCrop, OutsideThePhotoTheBorderRepeats) {
    media::RgbPicture photo = patterned(50, 40);
    // Centred on the top-left corner: three quarters of the square lie outside the photo.
    auto input = crop_of(photo, {0, 0, 0, 256});
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(at(input, 0, 0, ch), px(photo, 0, 0, ch) / 255.0f);      // above and left
        EXPECT_EQ(at(input, 255, 0, ch), px(photo, 0, 39, ch) / 255.0f);   // below and left
        EXPECT_EQ(at(input, 0, 255, ch), px(photo, 49, 0, ch) / 255.0f);   // above and right
        EXPECT_EQ(at(input, 255, 255, ch), px(photo, 49, 39, ch) / 255.0f);
        EXPECT_EQ(at(input, 10, 140, ch), px(photo, 12, 0, ch) / 255.0f);  // above: the top row
    }
    for (float v : input) ASSERT_GT(v, 0.0f);  // no black fill anywhere

    // A NaN centre (eye points a broken model made NaN) samples inside the photo too.
    for (float v : crop_of(photo, {NAN, NAN, NAN, 256})) ASSERT_GT(v, 0.0f);
}

TEST(FaceCrop, APhotoOnePixelWideSamplesOneColumn) {
    media::RgbPicture photo = patterned(1, 30);
    for (float angle : {0.0f, 0.4f}) {
        auto input = crop_of(photo, {0.5f, 15, angle, 60});
        for (int r = 0; r < 256; ++r) {
            for (int c = 1; c < 256; ++c) {
                if (angle == 0.0f) {
                    for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(at(input, r, c, ch), at(input, r, 0, ch)) << r << "," << c;
                }
            }
        }
        // Whatever the angle, every value comes from the one column.
        for (int r = 0; r < 256; ++r) ASSERT_GT(at(input, r, 255, 0), 0.0f);
    }
}

TEST(FaceCrop, LandmarksMapBackToPhotoPixels) {
    // A landmark at input pixel (128, 128) is the crop's centre, whatever the turn and size.
    std::vector<float> centre;
    for (int i = 0; i < 478; ++i) centre.insert(centre.end(), {128.0f, 128.0f, 5.0f});
    for (face::FaceCrop crop : {face::FaceCrop{300, 200, 0.7f, 90}, face::FaceCrop{12.5f, 7, -2.0f, 400}}) {
        auto points = face::blendshape_input(centre, crop);
        ASSERT_EQ(points.size(), 292u);
        for (std::size_t i = 0; i < 146; ++i) {
            ASSERT_EQ(points[2 * i], crop.cx);
            ASSERT_EQ(points[2 * i + 1], crop.cy);
        }
    }
    // With angle 0, size 256 and centre (128, 128) input pixels are photo pixels: each point is
    // the subset's landmark, in the subset's order.
    std::vector<float> numbered;
    for (int k = 0; k < 478; ++k) numbered.insert(numbered.end(), {float(k), float(1000 + k), 0.0f});
    auto points = face::blendshape_input(numbered, {128, 128, 0, 256});
    for (std::size_t i = 0; i < 146; ++i) {
        EXPECT_EQ(points[2 * i], float(face::LANDMARK_SUBSET[i])) << i;
        EXPECT_EQ(points[2 * i + 1], float(1000 + face::LANDMARK_SUBSET[i])) << i;
    }
    EXPECT_EQ(face::LANDMARK_SUBSET.front(), 0);
    EXPECT_EQ(face::LANDMARK_SUBSET[73], 234);
    EXPECT_EQ(face::LANDMARK_SUBSET.back(), 477);
}

TEST(FaceScores, RunsBothModelsAndReadsOutputsNineTenFortyFourFortyFive) {
    std::vector<float> numbered;
    for (int k = 0; k < 478; ++k) numbered.insert(numbered.end(), {float(k % 256), float((7 * k) % 256), 1.0f});
    auto landmarks = canned({tensor("Identity", numbered), tensor("Identity_1", {1})});
    std::vector<float> shapes(52);
    for (int i = 0; i < 52; ++i) shapes[i] = i / 100.0f;
    auto blendshapes = canned({tensor("StatefulPartitionedCall:0", shapes)});
    UseModels use({.landmarks = loaded(landmarks), .blendshapes = loaded(blendshapes)});

    media::RgbPicture photo = patterned(400, 300);
    const face::FaceCrop crop{210, 140, 0.3f, 180};
    auto s = face::scores(photo, crop);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(*s, (face::FaceScores{0.09f, 0.10f, 0.44f, 0.45f}));
    ASSERT_EQ(landmarks->inputs().size(), 1u);
    EXPECT_EQ(landmarks->inputs()[0], crop_of(photo, crop));
    ASSERT_EQ(blendshapes->inputs().size(), 1u);
    EXPECT_EQ(blendshapes->inputs()[0], face::blendshape_input(numbered, crop));
}

TEST(FaceScores, FailuresCarryTheirTexts) {
    std::vector<float> points(1434, 128.0f);
    auto good_marks = canned({tensor("Identity", points)});
    auto good_shapes = canned({tensor("StatefulPartitionedCall:0", std::vector<float>(52, 0.5f))});
    auto int64_marks = canned({Tensor("Identity", models::ElementType::Int64, {1, 1434}, {}, std::vector<std::int64_t>(1434))});
    struct Case {
        const char* name;
        face::Loaded landmarks, blendshapes;
        std::string want;
    } cases[] = {
        {"landmark model not built", load_failure("Landmark model failed to load: x"), loaded(good_shapes),
         "Landmark model failed to load: x"},
        {"landmark run fails", loaded(failing("out of memory")), loaded(good_shapes), "Landmarks failed: out of memory"},
        {"landmark output of another type", loaded(int64_marks), loaded(good_shapes),
         "the output \"Identity\" holds int64 values, not float"},
        {"too few landmarks", loaded(canned({tensor("Identity", std::vector<float>(300))})), loaded(good_shapes),
         "Landmarks failed: the model gave 300 values, not 1434"},
        {"blendshape model not built", loaded(good_marks), load_failure("Blendshape model failed to load: y"),
         "Blendshape model failed to load: y"},
        {"blendshape run fails", loaded(good_marks), loaded(failing("bad input")), "Blendshapes failed: bad input"},
        {"too few blendshapes", loaded(good_marks), loaded(canned({tensor("s", std::vector<float>(40))})),
         "Blendshapes failed: the model gave 40 values, not 52"},
    };
    for (const auto& c : cases) {
        UseModels use({.landmarks = c.landmarks, .blendshapes = c.blendshapes});
        auto s = face::scores(patterned(64, 64), {32, 32, 0, 40});
        ASSERT_FALSE(s) << c.name;
        EXPECT_EQ(s.error(), c.want) << c.name;
    }
}
