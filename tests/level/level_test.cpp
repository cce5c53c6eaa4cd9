// Horizon levelling over analytic pictures (tests/media/make_level_images.py) and over canned edge
// points: the angles it answers, when it answers nothing, the fit, the thinning and the JSON.
#include "level/level.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/testkit.hpp"

namespace vedeve::level {
namespace {

namespace fs = std::filesystem;

const fs::path kScript = fs::path(VEDEVE_SOURCE_DIR) / "tests/media/make_level_images.py";

// The pictures are made once for the whole suite and shared through a static folder, so a test
// that adds a file there needs a name no other test relies on.
class Levelling : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir();
        // The inner quotes keep each path one argument even when it contains spaces.
        testkit::run_capture("/usr/bin/python3 '" + kScript.string() + "' '" + dir_->path().string() + "'");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static fs::path image(const std::string& name) { return dir_->path() / name; }
    // Asks for a single photo and takes its answer; at(0) throws if suggest returns none, so a
    // missing answer cannot pass for a null angle.
    static std::optional<float> angle(const std::optional<fs::path>& path) { return suggest({{1, path}}).at(0).angle; }

    static testkit::TempDir* dir_;
};
testkit::TempDir* Levelling::dir_ = nullptr;

// Gives the angle as it appears in the JSON, so a comparison also checks the rounding: "-2.0" must
// match exactly, not nearly.
std::string text(std::optional<float> angle) { return angle ? json::write(json::f32(*angle)) : "null"; }

// `n` points `spacing` pixels apart along a line through (400, 300), turned by `degrees`
// (clockwise on screen) from level, or from upright for a vertical line.
std::vector<Point> line(std::size_t n, float degrees, bool vertical, double spacing) {
    const double a = degrees * M_PI / 180.0;
    std::vector<Point> out;
    for (std::size_t i = 0; i < n; ++i) {
        // Centres the points on the middle of the line: 300 points 2 pixels apart run from -300 to
        // 298, so a level line spans x from 100 to 698 and stays inside an 800-pixel width.
        const double along = (static_cast<double>(i) - static_cast<double>(n) / 2) * spacing;
        // With y growing downwards, a positive angle lowers the right end of a horizontal line.
        // The vertical direction (-sin, cos) is the same one turned by 90 degrees, so both kinds
        // share one sign for the tilt.
        out.push_back(vertical ? Point{static_cast<float>(400 - along * std::sin(a)), static_cast<float>(300 + along * std::cos(a))}
                               : Point{static_cast<float>(400 + along * std::cos(a)), static_cast<float>(300 + along * std::sin(a))});
    }
    return out;
}

TEST_F(Levelling, AnalyticHorizonsAndVerticalsGiveTheOppositeTurn) {
    const struct {
        const char* file;
        const char* expected;
    } cases[] = {
        {"horizon_0.png", "0.0"},        {"horizon_p2.png", "-2.0"},     {"horizon_m2.png", "2.0"},
        {"horizon_p0_1.png", "0.0"},     {"horizon_m0_1.png", "0.0"},    {"horizon_p0_2.png", "0.0"},
        {"horizon_m0_2.png", "0.0"},     {"horizon_p7.png", "null"},     {"verticals.png", "-3.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(angle(image(c.file))), c.expected) << c.file;
}

TEST_F(Levelling, APeakBeyondFiveDegreesIsClearButRefused) {
    // Runs the steps one by one to see the raw peak, which a null from suggest would hide.
    const Luma luma = *load_luma(image("horizon_p7.png"));
    const EdgePoints points = edge_points(luma);
    const Scores scores = vote(points.horizontal, false, luma.width, luma.height);
    int best = 0;
    // Equal scores go to the later candidate, the same tie rule that decide follows.
    for (int i = 0; i < kCandidates; ++i)
        if (scores[i] >= scores[best]) best = i;
    EXPECT_NEAR(candidate(best), 7.0f, 0.05f);
    EXPECT_EQ(decide(scores), std::nullopt);
}

TEST_F(Levelling, PhotosWithoutAConfidentLeanGetNull) {
    // The name says JPEG but the content is plain text, so the file exists and fails in decoding.
    testkit::write_file(image("garbage.jpg"), "not a picture at all");
    const struct {
        const char* name;
        std::optional<fs::path> path;
    } cases[] = {
        {"no path", std::nullopt},
        {"missing file", image("missing.png")},
        {"undecodable", image("garbage.jpg")},
        {"10x2000 strip, fitted to 4x800", image("strip.png")},
        {"plain grey", image("grey.png")},
        {"header beyond the decode limit", image("huge.png")},
    };
    for (const auto& c : cases) EXPECT_EQ(text(angle(c.path)), "null") << c.name;
}

TEST_F(Levelling, PicturesAreFittedToEightHundredBeforeTheEdgesAreTaken) {
    const struct {
        // The longer side becomes 800 and the other follows in proportion: the 10x2000 strip gives
        // 10 * 800 / 2000 = 4.
        const char* file;
        int width, height;
    } cases[] = {{"large.png", 800, 600}, {"small.png", 800, 600}, {"strip.png", 4, 800}, {"horizon_0.png", 800, 533}};
    for (const auto& c : cases) {
        auto luma = load_luma(image(c.file));
        ASSERT_TRUE(luma) << c.file << ": " << luma.error().display();
        EXPECT_EQ(luma->width, c.width) << c.file;
        EXPECT_EQ(luma->height, c.height) << c.file;
        EXPECT_EQ(luma->values.size(), static_cast<std::size_t>(c.width) * c.height);
    }
    EXPECT_EQ(fitted_size(800, 800), std::make_pair(800, 800));
    // In proportion the width would be 1 * 800 / 5000 = 0.16, so it is held at 1 instead of
    // vanishing.
    EXPECT_EQ(fitted_size(1, 5000), std::make_pair(1, 800));
}

TEST_F(Levelling, LuminanceWeighsTheStoredValuesWithRec709) {
    auto grey = load_luma(image("grey.png"));
    ASSERT_TRUE(grey);
    // The weights add up to 1 and apply to the stored value divided by 255, about 0.502 here.
    // Undoing the sRGB curve first would give about 0.216 and fail.
    EXPECT_FLOAT_EQ(grey->values.front(), 0.2126f * (128 / 255.0f) + 0.7152f * (128 / 255.0f) + 0.0722f * (128 / 255.0f));
}

TEST(LevelPoints, TheCountRulesChooseWhichEdgesVote) {
    // Level lines put every point in one counter at exactly 0 degrees; a tilted horizontal line
    // peaks near its tilt. Which answer comes out shows which list voted.
    const struct {
        const char* name;
        std::size_t horizontal;
        float h_degrees;
        std::size_t vertical;
        float v_degrees;
        std::optional<float> expected;  // none: null
    } cases[] = {
        {"299 points in all", 299, 0, 0, 0, std::nullopt},
        {"300 level points", 300, 0, 0, 0, 0.0f},
        {"299 horizontal and 1 vertical", 299, 0, 1, 0, std::nullopt},
        {"350 tilted horizontal, 300 upright vertical: the horizontal vote", 350, 3, 300, 0, -3.0f},
        {"350 tilted horizontal, 400 upright vertical: the vertical vote", 350, 3, 400, 0, 0.0f},
        {"no horizontal, 400 leaning vertical", 0, 0, 400, -2, 2.0f},
    };
    for (const auto& c : cases) {
        // Spacings of 2 and 1 pixels keep even the longest lists, 350 horizontal and 400 vertical
        // points, inside the 800x600 picture. Against 350 horizontal points, 300 vertical ones
        // leave the vote alone while 400 take it over.
        EdgePoints points{line(c.horizontal, c.h_degrees, false, 2.0), line(c.vertical, c.v_degrees, true, 1.0)};
        const auto angle = level_angle(points, 800, 600);
        if (!c.expected) {
            EXPECT_EQ(text(angle), "null") << c.name;
        } else if (*c.expected == 0.0f) {
            EXPECT_EQ(text(angle), "0.0") << c.name;
        } else {
            ASSERT_TRUE(angle) << c.name;
            // Candidates lie 0.1 degrees apart, so the tolerance lets a tilted line peak one
            // candidate away from its true angle.
            EXPECT_NEAR(*angle, *c.expected, 0.15f) << c.name;
        }
    }
}

TEST(LevelPoints, ThinningKeepsEveryKthPointFromTheFirst) {
    const struct {
        std::size_t n;
        std::size_t kept;
        std::size_t step;
    } cases[] = {{40001, 20001, 2}, {80000, 40000, 2}, {40000, 40000, 1}, {120001, 30001, 4}, {0, 0, 1}};
    for (const auto& c : cases) {
        std::vector<Point> points(c.n);
        // Each x holds the point's own index, so the check below proves which points were kept and
        // not just how many.
        for (std::size_t i = 0; i < c.n; ++i) points[i] = {static_cast<float>(i), 0};
        const auto thinned = thin(points);
        ASSERT_EQ(thinned.size(), c.kept) << c.n;
        for (std::size_t i = 0; i < thinned.size(); ++i) ASSERT_EQ(thinned[i].x, static_cast<float>(i * c.step)) << c.n;
    }
}

TEST(LevelPoints, TheDecisionRules) {
    // Index 100 is 0 degrees and each index adds 0.1, so index i stands for (i - 100) / 10. decide
    // answers the opposite sign.
    auto flat = [](float v) {
        Scores s;
        s.fill(v);
        return s;
    };
    Scores tie = flat(1);
    tie[70] = 10;   // -3.0
    tie[130] = 10;  // +3.0: the later candidate wins
    EXPECT_EQ(text(decide(tie)), "-3.0");
    EXPECT_EQ(text(decide(flat(0))), "null");
    EXPECT_EQ(text(decide(flat(5))), "null");  // every candidate the best: no peak over the mean
    Scores wide = flat(1);
    wide[150] = 50;  // +5.0 is still accepted
    EXPECT_EQ(text(decide(wide)), "-5.0");
    // The higher score at +5.1 makes the whole answer null; decide does not fall back to the
    // acceptable peak at +5.0.
    wide[151] = 60;  // +5.1 is not
    EXPECT_EQ(text(decide(wide)), "null");
    Scores near = flat(1);
    // Just under 0.2 in float, so this lean counts as level and answers 0.0 rather than -0.2.
    near[102] = 50;  // 0.19999981
    EXPECT_EQ(text(decide(near)), "0.0");
    // Outscores the 50 at index 102 and lies outside the level band, so its opposite, 0.3, is
    // answered.
    near[97] = 60;  // -0.3
    EXPECT_EQ(text(decide(near)), "0.3");
    Scores weak = flat(1);
    weak[120] = 1.24f;  // below 1.25 times the mean
    EXPECT_EQ(text(decide(weak)), "null");
    EXPECT_FLOAT_EQ(candidate(102), 0.19999981f);
    EXPECT_FLOAT_EQ(candidate(98), -0.19999981f);
}

TEST(LevelJson, KeysInOrderAndTheAngleInItsShortestForm) {
    EXPECT_EQ(json::write(to_json(std::vector<LevelSuggestion>{{7, -2.0f}, {8, std::nullopt}})),
              R"([{"fileId":7,"angle":-2.0},{"fileId":8,"angle":null}])");
    // 0.3f must print as 0.3, not with the extra digits that widening it to double would show.
    EXPECT_EQ(json::write(to_json(std::vector<LevelSuggestion>{{1, 0.3f}, {2, 0.0f}})),
              R"([{"fileId":1,"angle":0.3},{"fileId":2,"angle":0.0}])");
    EXPECT_EQ(json::write(to_json(std::vector<LevelSuggestion>{})), "[]");
    EXPECT_TRUE(suggest({}).empty());
}

TEST_F(Levelling, EveryPhotoIsAnsweredInOrderRepeatsIncluded) {
    // The repeated id 5 gets two answers and the photo without a path keeps its place with null,
    // so callers can match answers to requests by position.
    const auto answers = suggest({{5, image("horizon_p2.png")}, {6, std::nullopt}, {5, image("horizon_p2.png")}});
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(json::write(to_json(answers)),
              R"([{"fileId":5,"angle":-2.0},{"fileId":6,"angle":null},{"fileId":5,"angle":-2.0}])");
}

}  // namespace
}  // namespace vedeve::level
