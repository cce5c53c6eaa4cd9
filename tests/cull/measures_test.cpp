// The cull's sharpness measures: the Laplacian response and the tile variances against numpy
// (tests/media/laplacian_reference.py), the percentile, and the sizes each measure works at.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "cull/measures.hpp"
#include "media/image.hpp"
#include "support/testkit.hpp"

using namespace vedeve;

namespace {

// A picture whose samples come from a small integer hash, so every value of 0..255 and every
// kind of neighbourhood occurs.
cull::GreyPicture hashed(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    cull::GreyPicture g{width, height, {}};
    g.pixels.resize(std::size_t{width} * height);
    for (std::size_t i = 0; i < g.pixels.size(); ++i) {
        std::uint32_t x = static_cast<std::uint32_t>(i) * 2654435761u + seed;
        x ^= x >> 15;
        x *= 2246822519u;
        x ^= x >> 13;
        g.pixels[i] = static_cast<std::uint8_t>(x >> 24);
    }
    return g;
}

struct Reference {
    std::vector<double> response;
    std::vector<double> tiles;
};

Reference numpy(const cull::GreyPicture& grey) {
    testkit::TempDir tmp;
    testkit::write_file(tmp / "grey.raw", std::string(grey.pixels.begin(), grey.pixels.end()));
    std::istringstream out(testkit::run_capture("/usr/bin/python3 '" + std::string(VEDEVE_SOURCE_DIR) +
                                                "/tests/media/laplacian_reference.py' '" + (tmp / "grey.raw").string() +
                                                "' " + std::to_string(grey.width) + " " + std::to_string(grey.height)));
    Reference r;
    std::vector<double>* into = nullptr;
    for (std::string word; out >> word;) {
        if (word == "response") into = &r.response;
        else if (word == "tiles") into = &r.tiles;
        else into->push_back(std::stod(word));
    }
    return r;
}

}  // namespace

TEST(CullMeasures, LaplacianAndTileVariancesMatchNumpy) {
    for (auto [w, h] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}, {5, 3}, {2, 7}, {1200, 800}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const auto grey = hashed(w, h, w * 31 + h);
        const auto want = numpy(grey);
        const auto got = cull::laplacian_response(grey);
        // Sums of small integers: exact.
        ASSERT_EQ(got, want.response);
        if (w != 1200) continue;
        const auto tiles = cull::tile_variances(got);
        ASSERT_EQ(tiles.size(), 96u);
        ASSERT_EQ(want.tiles.size(), 96u);
        for (std::size_t i = 0; i < 96; ++i) EXPECT_NEAR(tiles[i], want.tiles[i], 1e-9 * want.tiles[i]) << i;
    }
}

TEST(CullMeasures, FlatTilesCountAsZeroAndEdgesRepeat) {
    // A flat picture has no response anywhere, also at its edges.
    cull::GreyPicture flat{1200, 800, std::vector<std::uint8_t>(1200 * 800, 77)};
    const auto response = cull::laplacian_response(flat);
    for (double v : response) ASSERT_EQ(v, 0.0);
    for (double v : cull::tile_variances(response)) EXPECT_EQ(v, 0.0);
    // One bright pixel in a corner: its missing neighbours are itself.
    cull::GreyPicture dot{3, 2, {10, 0, 0, 0, 0, 0}};
    EXPECT_EQ(cull::laplacian_response(dot), (std::vector<double>{-20, 10, 0, 10, 0, 0}));
}

TEST(CullMeasures, Percentile95) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> ninety_six;
    for (int i = 95; i >= 0; --i) ninety_six.push_back(i);
    struct Case {
        std::vector<double> values;
        double want;
    } cases[] = {
        {{}, 0},
        {{7.5}, 7.5},
        {{3, 1, 2}, 0.1 * 2 + 0.9 * 3},
        {ninety_six, 0.75 * 90 + 0.25 * 91},
        // Total order: a NaN sorts after every number, so it lands in the top rank only.
        {{nan, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 20},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(cull::percentile_95(c.values), c.want) << c.values.size();
    EXPECT_EQ(cull::variance(std::vector<double>{}), 0.0);
    EXPECT_DOUBLE_EQ(cull::variance(std::vector<double>{1, 2, 3, 4}), 1.25);
}

TEST(CullMeasures, EachMeasureWorksAtItsOwnSize) {
    media::vips_init();
    const auto portrait = hashed(1000, 1500, 3);
    // Sharpness: 800 wide and the height that keeps the aspect ratio, here more than 800.
    auto small = cull::resize_grey(portrait, 800, 1200);
    ASSERT_TRUE(small);
    auto sharp = cull::sharpness(portrait);
    ASSERT_TRUE(sharp);
    EXPECT_EQ(*sharp, cull::variance(cull::laplacian_response(*small)));
    // Peak: squeezed to exactly 1200 × 800 whatever the aspect ratio.
    auto squeezed = cull::resize_grey(portrait, 1200, 800);
    ASSERT_TRUE(squeezed);
    auto peak = cull::peak_sharpness(portrait);
    ASSERT_TRUE(peak);
    EXPECT_EQ(*peak, cull::percentile_95(cull::tile_variances(cull::laplacian_response(*squeezed))));
    // An empty picture measures 0.
    EXPECT_EQ(cull::sharpness(cull::GreyPicture{}).value_or(-1), 0.0);
    EXPECT_EQ(cull::peak_sharpness(cull::GreyPicture{}).value_or(-1), 0.0);
}

TEST(CullMeasures, FaceRectanglesAreClampedIntoThePicture) {
    media::vips_init();
    const auto grey = hashed(300, 200, 9);
    auto measured = [&](cull::FaceRect r) {
        auto v = cull::face_sharpness(grey, r);
        EXPECT_TRUE(v);
        return v ? *v : -1;
    };
    // A rectangle reaching past the right and bottom edges measures its part inside.
    EXPECT_EQ(measured({250, 150, 100, 100}), measured({250, 150, 50, 50}));
    // One starting outside is moved onto the last column and row, at least one pixel.
    EXPECT_EQ(measured({999, 999, 0, 0}), measured({299, 199, 1, 1}));
    // A 1 × 1 face is a flat 160 × 160 square.
    EXPECT_EQ(measured({299, 199, 1, 1}), 0.0);
    // The rectangle is brought to 160 × 160 before the response.
    cull::GreyPicture part{40, 30, {}};
    for (std::uint32_t y = 0; y < 30; ++y)
        for (std::uint32_t x = 0; x < 40; ++x) part.pixels.push_back(grey.pixels[(10 + y) * 300 + 20 + x]);
    auto face = cull::resize_grey(part, 160, 160);
    ASSERT_TRUE(face);
    EXPECT_EQ(measured({20, 10, 40, 30}), cull::variance(cull::laplacian_response(*face)));
}
