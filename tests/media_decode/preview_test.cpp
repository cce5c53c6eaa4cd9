/*
 * Checks the whole route from a photo to its preview: decode, fit to a longest side, turn upright,
 * apply the user's quarter turns, level by a small angle, and encode as JPEG. A preview carries
 * both the RGB pixels and the JPEG bytes made from them, and the tests compare the two.
 * Four-colour pictures show which way a picture was turned, and a picture with a single white
 * block shows the direction of levelling. Some tests call the vips and exiftool command-line
 * programs, which must be installed.
 */
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cmath>

#include "fixtures.hpp"
#include "media/preview.hpp"
#include "support/testkit.hpp"

using namespace vedeve;
using namespace vedeve::media::testing;
using media::Kind;
using media::Transform;

namespace {

// The quadrant colours of the fixtures in stored order: red top left, green top right, blue bottom
// left, yellow bottom right. JPEG shifts them slightly, so they are compared with a tolerance.
const Rgb kRed{230, 20, 20}, kGreen{20, 200, 20}, kBlue{20, 20, 230}, kYellow{230, 230, 20};

// The four corner colours, sampled a few pixels in.
std::array<Rgb, 4> corners(const media::RgbPicture& p) {
    // Index width − 5 lies as far from the right edge as index 4 does from the left, clear of
    // blurred borders. Both sides must be at least 5, or the unsigned subtraction wraps; callers
    // check the size first.
    const std::uint32_t r = p.width - 5, b = p.height - 5;
    return {pixel(p, 4, 4), pixel(p, r, 4), pixel(p, 4, b), pixel(p, r, b)};
}

media::Preview render(const std::string& file, std::optional<Kind> kind, std::uint32_t side = 2048,
                      float angle = 0, std::uint8_t turns = 0) {
    // Here the angle comes before the turns, while encode_preview takes the turns first. Both are
    // numbers, so swapping them would compile without an error.
    auto preview = media::render_preview(fixture(file), kind, side, 90, angle, turns);
    EXPECT_TRUE(preview) << file << ": " << preview.error().display();
    // A failure is recorded but does not end the calling test, which goes on with an empty
    // preview; callers therefore assert the size before reading pixels.
    return preview ? std::move(*preview) : media::Preview{};
}

media::Preview encode(const media::Image& image, std::optional<Transform> orientation, std::uint32_t side,
                      std::uint8_t turns, float angle) {
    auto preview = media::encode_preview(image, orientation, side, 90, turns, angle);
    EXPECT_TRUE(preview) << preview.error().display();
    return preview ? std::move(*preview) : media::Preview{};
}

// A 2000 × 1000 black picture with a white 20 × 20 block centred 400 px right of the middle.
media::Image marked_picture() {
    media::RgbPicture p{2000, 1000, std::vector<std::uint8_t>(2000 * 1000 * 3, 0)};
    // Columns 1390 to 1409 and rows 490 to 509 surround the point (1400, 500), level with the
    // centre of the picture at (1000, 500).
    for (std::uint32_t y = 490; y < 510; ++y)
        for (std::uint32_t x = 1390; x < 1410; ++x)
            for (int c = 0; c < 3; ++c) p.pixels[(y * 2000 + x) * 3 + c] = 255;
    return std::move(*media::from_picture(p));
}

}  // namespace

class Preview : public MediaTest {};

// All eight EXIF orientations, mirrored ones included, are compared with libvips' own autorot. The
// reference is saved as PNG so that it adds no second round of JPEG loss.
TEST_F(Preview, OrientationMatchesVipsAutorot) {
    testkit::TempDir dir;
    for (int o = 1; o <= 8; ++o) {
        const std::string name = "quad_" + std::to_string(o) + ".jpg";
        const auto reference = (dir / ("autorot_" + std::to_string(o) + ".png")).string();
        testkit::run_capture("vips autorot '" + fixture(name) + "' '" + reference + "'");
        auto expected = load_reference(reference);
        auto preview = render(name, Kind::Jpeg);
        // Both pictures must have the same, non-empty size before corners are read, since pixel()
        // does no bounds check.
        ASSERT_EQ(preview.picture.width, expected.width) << name;
        ASSERT_EQ(preview.picture.height, expected.height) << name;
        auto got = corners(preview.picture), want = corners(expected);
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(near(got[i], want[i], 30)) << name << " corner " << i << ": " << describe(got[i]) << " vs "
                                                   << describe(want[i]);
    }
}

TEST_F(Preview, RawContainerOrientationWinsAndImagesAreNotTurned) {
    // The container says 8, the embedded 640 × 480 preview says 1: turned 270° clockwise, so the
    // top right (green) comes to the top left.
    auto raw = render("raw_orient8.dng", Kind::Raw);
    // The embedded 640 × 480 preview has swapped its sides, so the container's orientation was
    // applied.
    ASSERT_EQ(raw.picture.width, 480u);
    ASSERT_EQ(raw.picture.height, 640u);
    auto c = corners(raw.picture);
    EXPECT_TRUE(near(c[0], kGreen, 40)) << describe(c[0]);
    EXPECT_TRUE(near(c[3], kBlue, 40)) << describe(c[3]);

    // PNG, TIFF and WebP tagged 6 keep their stored layout; GIF decodes too.
    for (const char* name : {"oriented6.png", "oriented6.tif", "oriented6.webp", "plain.png", "plain.tif",
                             "plain.webp", "plain.gif"}) {
        auto preview = render(name, Kind::Image);
        ASSERT_EQ(preview.picture.width, 64u) << name;
        ASSERT_EQ(preview.picture.height, 48u) << name;
        auto q = corners(preview.picture);
        const Rgb want[4] = {kRed, kGreen, kBlue, kYellow};
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(near(q[i], want[i], 40)) << name << " corner " << i << describe(q[i]);
    }
}

TEST_F(Preview, FitsTurnsAndLevels) {
    // 6000 × 4000 tagged 6 at 2048: fitted to 2048 × 1365, then turned upright.
    auto big = encode(uniform(6000, 4000, 3, 100), media::transform_of_exif(6), 2048, 0, 0);
    // 4000 × 2048 / 6000 is 1365.33, rounded to 1365. The limit holds for the longer side, so it
    // comes out the same whether fitting happens before or after the turn.
    EXPECT_EQ(big.picture.width, 1365u);
    EXPECT_EQ(big.picture.height, 2048u);
    auto file = render("big.jpg", Kind::Jpeg);
    EXPECT_EQ(file.picture.width, 2048u);
    EXPECT_EQ(file.picture.height, 1365u);

    // A picture already within the limit keeps its size; previews are not enlarged.
    auto small = encode(uniform(1000, 800, 3, 100), std::nullopt, 2048, 0, 0);
    EXPECT_EQ(small.picture.width, 1000u);
    EXPECT_EQ(small.picture.height, 800u);

    // Turns count modulo 4.
    auto quad = [](std::uint8_t turns) { return render("quad_1.jpg", Kind::Jpeg, 2048, 0, turns).picture.pixels; };
    EXPECT_EQ(quad(5), quad(1));
    EXPECT_EQ(quad(4), quad(0));
    // Without this the two equalities above would also hold if turns were ignored altogether.
    EXPECT_NE(quad(1), quad(0));
    auto one = render("quad_1.jpg", Kind::Jpeg, 2048, 0, 1).picture;
    EXPECT_EQ(one.width, 48u);
    // One turn is clockwise: the bottom left corner, blue, moves to the top left.
    EXPECT_TRUE(near(corners(one)[0], kBlue, 40)) << describe(corners(one)[0]);

    // Levelling crops to the largest rectangle without empty corners; the sign sets the direction.
    auto marked = marked_picture();
    struct Case {
        float angle;
        std::uint32_t width, height;
    } sizes[] = {{10, 1501, 750}, {-10, 1501, 750}, {0.04f, 2000, 1000}, {60, 942, 471}, {45, 942, 471}, {-60, 942, 471}};
    // The crop keeps the 2:1 shape. At 10° the height decides: width × (sin 10° + cos 10° / 2) may
    // not exceed 1000, which gives 1501 × 750. At 45° the same sum gives 942 × 471, and 60° gives
    // that size too because angles are held to ±45°. The side of 4096 is larger than the picture,
    // so fitting does not change these numbers.
    for (const auto& c : sizes) {
        auto p = encode(marked, std::nullopt, 4096, 0, c.angle).picture;
        EXPECT_EQ(p.width, c.width) << c.angle;
        EXPECT_EQ(p.height, c.height) << c.angle;
    }
    // The marker 400 px right of the middle moves 400·sin 10° ≈ 69 px down for +10° (clockwise)
    // and as far up for −10°.
    for (float angle : {10.0f, -10.0f}) {
        auto p = encode(marked, std::nullopt, 4096, 0, angle).picture;
        // Degrees to radians, the factor being π / 180.
        const float a = angle * 0.017453292f;
        // The crop shares its centre with the original, so the marker is found by turning its
        // offset (400, 0) about the new centre. For +10° that is about (1144, 444) in the 1501 ×
        // 750 result.
        const auto mx = static_cast<std::uint32_t>(p.width / 2.0 + 400 * std::cos(a));
        const auto my = static_cast<std::uint32_t>(p.height / 2.0 + 400 * std::sin(a));
        EXPECT_GT(pixel(p, mx, my).r, 200) << angle;
        // The mirrored row must be dark; otherwise a turn in the wrong direction could go
        // unnoticed.
        EXPECT_LT(pixel(p, mx, p.height - my).r, 30) << angle;
    }
    // Equal pixels, not only equal sizes, show that 60° is treated exactly as 45°.
    EXPECT_EQ(encode(marked, std::nullopt, 4096, 0, 60).picture.pixels,
              encode(marked, std::nullopt, 4096, 0, 45).picture.pixels);
    // An angle as small as 0.04° counts as none, so the picture is not resampled and loses no
    // sharpness.
    EXPECT_EQ(encode(marked, std::nullopt, 4096, 0, 0.04f).picture.pixels,
              encode(marked, std::nullopt, 4096, 0, 0).picture.pixels);
}

TEST_F(Preview, LevelSamplesBilinearlyFromTheCentre) {
    // A 2 × 2 picture turned by 45° keeps a 1 × 1 centre that blends all four pixels equally.
    media::RgbPicture p{2, 2, {0, 0, 0, 100, 100, 100, 200, 200, 200, 101, 101, 101}};
    auto out = media::level(p, 45);
    // The side that fits is 2 / (sin 45° + cos 45°) = 1.41, cut down to 1.
    ASSERT_EQ(out.width, 1u);
    ASSERT_EQ(out.height, 1u);
    EXPECT_EQ(out.pixels[0], 100);  // (0 + 100 + 200 + 101) / 4 = 100.25
}

TEST_F(Preview, EncodesOneBaselineJpegWithoutMetadataThatMatchesThePicture) {
    testkit::TempDir dir;
    auto preview = render("smooth.jpg", Kind::Jpeg, 1024);
    ASSERT_EQ(preview.picture.width, 1024u);
    // 800 × 1024 / 1200 is 682.67, so the shorter side is rounded to nearest and not cut off.
    ASSERT_EQ(preview.picture.height, 683u);
    ASSERT_EQ(preview.picture.pixels.size(), 1024u * 683 * 3);
    const auto& jpeg = preview.jpeg;
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);

    // Markers up to the scan: a baseline frame with three components, and no APP1.
    bool baseline = false;
    // Starts after the two bytes of the start marker and stops at the scan header, because the
    // entropy data behind it has no segment lengths to follow. The bound keeps the code and both
    // length bytes inside the buffer.
    for (std::size_t i = 2; i + 4 < jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA;) {
        const std::uint8_t code = jpeg[i + 1];
        EXPECT_NE(code, 0xE1) << "APP1 present";
        // 0xC1 to 0xCF are the other frame types, such as progressive, except 0xC4, 0xC8 and 0xCC,
        // which do not start a frame.
        EXPECT_FALSE(code >= 0xC1 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) << int(code);
        if (code == 0xC0) {
            baseline = true;
            // The component count follows marker (2), length (2), precision (1), height (2) and
            // width (2), hence offset 9.
            EXPECT_EQ(jpeg[i + 9], 3);
        }
        // The stored length includes its own two bytes but not the marker: a length of 17 moves on
        // by 19.
        i += 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
    }
    EXPECT_TRUE(baseline);

    const auto path = dir / "preview.jpg";
    testkit::write_file(path, std::string(jpeg.begin(), jpeg.end()));
    // The doubled -q silences warnings as well, so empty output means that no EXIF tag was found.
    EXPECT_EQ(testkit::run_capture("exiftool -q -q -EXIF:all -s '" + path.string() + "'"), "");
    auto decoded = load_reference(path.string());
    ASSERT_EQ(decoded.pixels.size(), preview.picture.pixels.size());
    double total = 0;
    for (std::size_t i = 0; i < decoded.pixels.size(); ++i)
        total += std::abs(int(decoded.pixels[i]) - int(preview.picture.pixels[i]));
    // The average difference per channel value must stay below 2 of 255 levels, which allows for
    // JPEG loss but not for a shifted or differently coloured picture.
    EXPECT_LT(total / decoded.pixels.size(), 2.0);
}

TEST_F(Preview, ConvertsEveryLayoutToEightBitRgb) {
    auto white = render("white16.png", Kind::Image).picture;  // 16-bit white
    ASSERT_EQ(white.pixels.size(), 8u * 8 * 3);
    // ASSERT ends the test at the first wrong value, where EXPECT could report all 192.
    for (auto v : white.pixels) ASSERT_EQ(v, 255);
    auto grey = render("grey_alpha.png", Kind::Image).picture;  // grey 100 with alpha
    // Three bytes a pixel shows that the single grey band was spread over RGB and the alpha band
    // dropped.
    ASSERT_EQ(grey.pixels.size(), 8u * 8 * 3);
    for (auto v : grey.pixels) ASSERT_EQ(v, 100);
    auto cmyk = render("cmyk.jpg", Kind::Jpeg).picture;  // CMYK tagged 6
    EXPECT_EQ(cmyk.width, 800u);
    EXPECT_EQ(cmyk.height, 1200u);
    EXPECT_EQ(cmyk.pixels.size(), 800u * 1200 * 3);
    auto g = render("grey.jpg", Kind::Jpeg, 600).picture;
    EXPECT_EQ(g.pixels.size(), 600u * 400 * 3);
    const Rgb mid = pixel(g, 300, 200);
    // Grey must stay neutral, so the three channels have to agree exactly, without a tolerance.
    EXPECT_EQ(mid.r, mid.g);
    EXPECT_EQ(mid.g, mid.b);
}

TEST_F(Preview, Errors) {
    struct Case {
        const char* file;
        std::optional<Kind> kind;
        const char* message;  // null: an image error
    } cases[] = {
        {"photo.heic", Kind::Unsupported, "Unsupported format"},
        {"quad_1.jpg", Kind::Video, "Unsupported format"},
        {"quad_1.jpg", std::nullopt, "Unsupported format"},
        {"raw_small_only.nef", Kind::Raw, "No embedded preview found in this RAW file"},
        {"png_bytes.jpg", Kind::Jpeg, nullptr},  // PNG bytes are never sniffed for kind jpeg
        {"tiny.jpg", Kind::Raw, "No embedded preview found in this RAW file"},
        {"photo.heic", Kind::Image, nullptr},  // recognised only by a blocked loader
    };
    for (const auto& c : cases) {
        // Called directly, because the render helper would record each of these expected errors as
        // a test failure.
        auto preview = media::render_preview(fixture(c.file), c.kind, 512, 85, 0, 0);
        ASSERT_FALSE(preview) << c.file;
        if (c.message) {
            EXPECT_EQ(preview.error().display(), c.message) << c.file;
        } else {
            EXPECT_TRUE(preview.error().is_image()) << c.file << ": " << preview.error().display();
        }
    }
    // A missing file is an I/O error even for a kind that libvips would load, so it is not
    // mistaken for a damaged picture.
    auto missing = media::render_preview(fixture("nothing-here.png"), Kind::Image, 512, 85, 0, 0);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_io());
}
