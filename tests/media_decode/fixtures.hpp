// Shared helpers of the decoding tests: the generated fixture folder, pixels of a picture, and
// small libvips images made in memory.
#pragma once

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "media/image.hpp"
#include "support/media.hpp"

namespace vedeve::media::testing {

inline const std::filesystem::path& media_dir() {
    static const std::filesystem::path dir = testkit::generated_media("make_decode_media.sh");
    return dir;
}

inline std::string fixture(const std::string& name) { return (media_dir() / name).string(); }

struct Rgb {
    int r = 0, g = 0, b = 0;
};

inline Rgb pixel(const RgbPicture& p, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* at = p.pixels.data() + (std::size_t{y} * p.width + x) * 3;
    return {at[0], at[1], at[2]};
}

inline bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

inline std::string describe(Rgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// A uniform image of the given size, bands and value.
inline Image uniform(int width, int height, int bands, double value) {
    vips_init();
    VipsImage* black = nullptr;
    EXPECT_EQ(vips_black(&black, width, height, "bands", bands, nullptr), 0);
    Image owned = Image::adopt(black);
    VipsImage* out = nullptr;
    double a = 1.0, b = value;
    EXPECT_EQ(vips_linear(owned.get(), &out, &a, &b, 1, "uchar", TRUE, nullptr), 0);
    return Image::adopt(out);
}

// Loads a file with libvips (the test's own reference decode).
inline RgbPicture load_reference(const std::string& path) {
    vips_init();
    VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
    EXPECT_NE(image, nullptr) << path << ": " << vips_error_buffer();
    auto picture = to_picture(Image::adopt(image));
    EXPECT_TRUE(picture) << path;
    return picture ? *picture : RgbPicture{};
}

class MediaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vips_init(); }
};

}  // namespace vedeve::media::testing
