/*
 * Checks media::decode_reduced, which opens a photo at a size at or above a wanted side when the
 * photo has one. A JPEG first goes through a scaled decode, and where that refuses, a full decode
 * takes over; a RAW is read through the JPEG preview inside it. The tests tell the two paths apart
 * by the size that comes out, since the full decode keeps the stored resolution. The embedded
 * orientation is applied before the image is returned, and failures are sorted into message, image
 * and I/O errors.
 */
#include <gtest/gtest.h>
#include <vips/vips.h>

#include "fixtures.hpp"
#include "media/decode.hpp"
#include "media/image.hpp"
#include "support/testkit.hpp"

using namespace vedeve;
using namespace vedeve::media::testing;
using media::Kind;

class ReducedDecode : public MediaTest {};

// The scales seen here are 1/8, 1/4, 1/2 and 1, and the longer side must reach the wanted one. For
// the 6000 × 4000 file, 512 takes 1/8 (750), 1500 is met exactly by 1/4, and 1600 needs 1/2
// (3000). A wanted side of 8000 is beyond the file, so it comes back at full size without being
// enlarged.
TEST_F(ReducedDecode, ChoosesTheSmallestScaleThatReachesTheWantedSide) {
    struct Case {
        const char* file;
        Kind kind;
        std::int32_t wanted;
        int width, height, bands;
    } cases[] = {
        {"big.jpg", Kind::Jpeg, 512, 750, 500, 3},
        {"big.jpg", Kind::Jpeg, 1024, 1500, 1000, 3},
        {"big.jpg", Kind::Jpeg, 1500, 1500, 1000, 3},
        {"big.jpg", Kind::Jpeg, 1600, 3000, 2000, 3},
        {"big.jpg", Kind::Jpeg, 8000, 6000, 4000, 3},
        {"big_odd.jpg", Kind::Jpeg, 512, 751, 501, 3},  // TurboJPEG rounds scaled sides up
        {"grey.jpg", Kind::Jpeg, 512, 600, 400, 1},
        {"raw_largest.cr2", Kind::Raw, 1024, 1500, 1000, 3},
        {"raw_tie.nef", Kind::Raw, 100, 100, 75, 3},
    };
    for (const auto& c : cases) {
        auto image = media::decode_reduced(fixture(c.file), c.kind, c.wanted);
        // The result must be checked before it is dereferenced. The streamed text is evaluated
        // only on failure, so error() is not asked of a success.
        ASSERT_TRUE(image) << c.file << " at " << c.wanted << ": " << image.error().display();
        EXPECT_EQ(image->width(), c.width) << c.file << " at " << c.wanted;
        EXPECT_EQ(image->height(), c.height) << c.file << " at " << c.wanted;
        EXPECT_EQ(image->bands(), c.bands) << c.file << " at " << c.wanted;
        EXPECT_EQ(vips_image_get_format(image->get()), VIPS_FORMAT_UCHAR) << c.file;
    }
}

TEST_F(ReducedDecode, CmykFallsBackToTheFullDecodeAndIsTurnedUpright) {
    // 1200 × 800 CMYK tagged 6: the scaled decode refuses CMYK, the full decode keeps all pixels.
    auto image = media::decode_reduced(fixture("cmyk.jpg"), Kind::Jpeg, 512);
    ASSERT_TRUE(image) << image.error().display();
    EXPECT_EQ(image->width(), 800);
    EXPECT_EQ(image->height(), 1200);

    // An empty buffer is refused with an error, so the caller needs no length check of its own.
    auto scaled = media::scaled_jpeg(std::span<const std::uint8_t>(), 512);
    EXPECT_FALSE(scaled);
    std::string cmyk = testkit::read_file(fixture("cmyk.jpg"));
    // The span only views the string's bytes, so the string has to stay alive through the call.
    auto direct = media::scaled_jpeg({reinterpret_cast<const std::uint8_t*>(cmyk.data()), cmyk.size()}, 512);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), "Unsupported JPEG pixel format");
}

TEST_F(ReducedDecode, TurnsByTheEmbeddedOrientation) {
    // 64 × 48 quadrants: red top left, green top right, blue bottom left, yellow bottom right.
    auto image = media::decode_reduced(fixture("quad_6.jpg"), Kind::Jpeg, 512);
    ASSERT_TRUE(image) << image.error().display();
    // Orientation 6 is a quarter turn, so the stored 64 × 48 comes out as 48 × 64.
    EXPECT_EQ(image->width(), 48);
    EXPECT_EQ(image->height(), 64);
    auto picture = media::to_picture(*image);
    ASSERT_TRUE(picture);
    // Rotated 90° clockwise, blue comes to the top left.
    EXPECT_TRUE(near(pixel(*picture, 4, 4), {20, 20, 230}, 40)) << describe(pixel(*picture, 4, 4));

    // The RAW's own orientation 8 wins over its embedded preview's 1.
    auto raw = media::decode_reduced(fixture("raw_orient8.dng"), Kind::Raw, 640);
    ASSERT_TRUE(raw) << raw.error().display();
    EXPECT_EQ(raw->width(), 480);
    EXPECT_EQ(raw->height(), 640);
}

// The kind passed in decides, not the file's content: a readable JPEG given as video is refused,
// and so is a good PNG, because this function takes only JPEG and RAW.
TEST_F(ReducedDecode, Errors) {
    struct Case {
        const char* file;
        Kind kind;
        const char* message;  // null: an image error
    } cases[] = {
        {"plain.png", Kind::Image, "Unsupported format"},
        {"photo.heic", Kind::Unsupported, "Unsupported format"},
        {"quad_1.jpg", Kind::Video, "Unsupported format"},
        {"raw_small_only.nef", Kind::Raw, "No embedded preview found in this RAW file"},
        {"png_bytes.jpg", Kind::Jpeg, nullptr},
    };
    for (const auto& c : cases) {
        auto image = media::decode_reduced(fixture(c.file), c.kind, 512);
        ASSERT_FALSE(image) << c.file;
        if (c.message) {
            EXPECT_TRUE(image.error().is_msg()) << c.file;
            EXPECT_EQ(image.error().display(), c.message) << c.file;
        } else {
            // The wording for undecodable bytes comes from the decoder, so only the category and a
            // non-empty text are checked.
            EXPECT_TRUE(image.error().is_image()) << c.file << ": " << image.error().display();
            EXPECT_FALSE(image.error().display().empty());
        }
    }
    // A file that cannot be opened keeps its system error code, which lets callers tell a missing
    // file from a damaged one.
    auto missing = media::decode_reduced(fixture("no-such-file.jpg"), Kind::Jpeg, 512);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_io());
    EXPECT_EQ(missing.error().io()->code, ENOENT);
}

TEST_F(ReducedDecode, CutOffJpegStillDecodesThroughTheFallback) {
    // The scaled decoder stops at the first warning; the full decoder fills in what is missing.
    testkit::TempDir dir;
    std::string bytes = testkit::read_file(fixture("smooth.jpg"));
    // Two thirds of the bytes keep the headers and lose the end of the pixel data.
    testkit::write_file(dir / "cut.jpg", bytes.substr(0, bytes.size() * 2 / 3));
    auto image = media::decode_reduced((dir / "cut.jpg").string(), Kind::Jpeg, 256);
    ASSERT_TRUE(image) << image.error().display();
    // The full size proves the fallback ran: a scaled decode of 1200 × 800 for 256 would have
    // stopped at 1/4, giving 300 × 200.
    EXPECT_EQ(image->width(), 1200);
    EXPECT_EQ(image->height(), 800);
}
