/*
 * Checks media::resize_exact, which scales an image to exactly the width and height asked for,
 * with each of three kernels. Flat grey pictures show that size and brightness are right over many
 * ratios, and a two-pixel picture shows that the result is not shifted sideways. Sizes below one
 * pixel are refused.
 */
#include <gtest/gtest.h>
#include <vips/vips.h>

#include "fixtures.hpp"
#include "media/resize.hpp"

using namespace vedeve;
using namespace vedeve::media::testing;
using media::ResizeKernel;

class ResizeExact : public MediaTest {};

// The two axes scale independently, so the shape may change: 7 × 5 to 3 × 11 shrinks one side and
// enlarges the other. The list also has an unchanged size, a change on one axis only, and a single
// pixel enlarged to 48 × 48.
TEST_F(ResizeExact, GivesExactlyTheAskedSizeAndKeepsUniformGrey) {
    struct Case {
        int from_w, from_h, to_w, to_h;
    } cases[] = {
        {6000, 4000, 1600, 1067}, {6000, 4000, 160, 160}, {300, 200, 360, 240}, {1, 1, 48, 48},
        {768, 512, 672, 432},     {4000, 3000, 1200, 800}, {300, 256, 300, 256}, {3000, 2000, 3000, 800},
        {7, 5, 3, 11},            {1000, 10, 3, 1},
    };
    for (auto kernel : {ResizeKernel::CatmullRom, ResizeKernel::Triangle, ResizeKernel::Box}) {
        for (const auto& c : cases) {
            const auto label = std::to_string(int(kernel)) + ": " + std::to_string(c.from_w) + "×" +
                               std::to_string(c.from_h) + " → " + std::to_string(c.to_w) + "×" + std::to_string(c.to_h);
            auto grey = uniform(c.from_w, c.from_h, 3, 137);
            auto out = media::resize_exact(grey, c.to_w, c.to_h, kernel);
            ASSERT_TRUE(out) << label << ": " << out.error().display();
            EXPECT_EQ(out->width(), c.to_w) << label;
            EXPECT_EQ(out->height(), c.to_h) << label;
            VipsImage* stats = nullptr;
            ASSERT_EQ(vips_stats(out->get(), &stats, nullptr), 0) << label;
            // Row 0 of the statistics covers all bands together, with the minimum in column 0 and
            // the maximum in column 1. The macro yields pointers into the matrix, so the values
            // are copied before it is released.
            const double lo = *VIPS_MATRIX(stats, 0, 0), hi = *VIPS_MATRIX(stats, 1, 0);
            g_object_unref(stats);
            // One level either side of 137 allows for rounding. Dark edges or kernel weights that
            // do not add up to one would fall outside it.
            EXPECT_GE(lo, 136) << label;
            EXPECT_LE(hi, 138) << label;
        }
    }
}

TEST_F(ResizeExact, EnlargingKeepsPixelCentresInPlace) {
    // A 2 × 1 picture (black, white) doubled: the left half stays dark, the right half bright,
    // symmetrically, for every kernel.
    media::RgbPicture p{2, 1, {0, 0, 0, 255, 255, 255}};
    auto image = *media::from_picture(p);
    for (auto kernel : {ResizeKernel::CatmullRom, ResizeKernel::Triangle, ResizeKernel::Box}) {
        auto out = media::resize_exact(image, 4, 1, kernel);
        ASSERT_TRUE(out);
        auto picture = *media::to_picture(*out);
        ASSERT_EQ(picture.width, 4u);
        // The new centres lie at 0.25, 0.75, 1.25 and 1.75 in source pixels, mirrored about the
        // middle. Linear blending gives about 64 for the second and 191 for the third, which add
        // up to 255; a shift to either side would break that sum.
        const int a = pixel(picture, 0, 0).r, b = pixel(picture, 1, 0).r, c = pixel(picture, 2, 0).r,
                  d = pixel(picture, 3, 0).r;
        EXPECT_LT(a, 20) << int(kernel);
        EXPECT_GT(d, 235) << int(kernel);
        EXPECT_NEAR(a + d, 255, 2) << int(kernel);
        EXPECT_NEAR(b + c, 255, 2) << int(kernel);
    }
}

// Both zero and a negative side must come back as an error, whichever axis has it.
TEST_F(ResizeExact, RefusesAnEmptySize) {
    auto grey = uniform(10, 10, 3, 50);
    EXPECT_FALSE(media::resize_exact(grey, 0, 10, ResizeKernel::Box));
    EXPECT_FALSE(media::resize_exact(grey, 10, -1, ResizeKernel::CatmullRom));
}
