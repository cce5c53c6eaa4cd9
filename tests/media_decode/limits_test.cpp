/*
 * Checks the bounds on what decoding may cost and which libvips loaders it may reach. Oversized
 * images are refused from their header, through both the reduced decode and the preview path, and
 * process memory is measured to show that no large buffer was made. The remaining tests cover the
 * size rule by itself, the loader block that applies to the whole process, and repeated
 * initialisation.
 */
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <fstream>

#include "fixtures.hpp"
#include "media/decode.hpp"
#include "media/preview.hpp"
#include "support/testkit.hpp"

using namespace vedeve;
using namespace vedeve::media::testing;
using media::Kind;

namespace {

// Peak resident memory of this process, in KiB.
long peak_kib() {
    // The kernel writes the peak as a line such as "VmHWM:   12345 kB". Skipping six characters
    // drops the label, and stol passes over the blanks and stops at the unit.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    // Reached when the file or the line does not exist, as on systems without /proc.
    return -1;
}

}  // namespace

class DecodeLimits : public MediaTest {};

TEST_F(DecodeLimits, HugeHeadersAreRefusedBeforeAnyPixelBuffer) {
    const auto jpeg = fixture("huge.jpg"), png = fixture("huge.png");
    // The peak does not fall again, so a large buffer freed before the second reading would still
    // show. At three bytes a pixel, 60000 × 60000 needs 10.8 GB, far above the 64 MiB allowed
    // below.
    const long before = peak_kib();
    auto reduced = media::decode_reduced(jpeg, Kind::Jpeg, 512);
    auto jpeg_preview = media::render_preview(jpeg, Kind::Jpeg, 2048, 85, 0, 0);
    auto png_preview = media::render_preview(png, Kind::Image, 2048, 85, 0, 0);
    const long after = peak_kib();
    ASSERT_FALSE(reduced);
    ASSERT_FALSE(jpeg_preview);
    ASSERT_FALSE(png_preview);
    for (const auto& error : {reduced.error(), jpeg_preview.error(), png_preview.error()}) {
        EXPECT_TRUE(error.is_image());
        EXPECT_EQ(error.display(), "Image too large to decode: 60000 × 60000 pixels");
    }
    EXPECT_LT(after - before, 64 * 1024) << "peak grew from " << before << " KiB to " << after << " KiB";
}

// The limit is on width × height × bands × bytes per sample: 8192 × 8192 × 4 × 2 is 536870912,
// which still passes, and one more column adds 65536 bytes and fails. The product for the largest
// header values does not fit in 64 bits, so a plain multiplication could wrap to a small number.
TEST_F(DecodeLimits, LimitIsOnTheWholePixelBuffer) {
    struct Case {
        std::uint64_t w, h, bands, bytes;
        bool ok;
    } cases[] = {
        {8192, 8192, 4, 2, true},           // exactly 512 MiB
        {8193, 8192, 4, 2, false},          //
        {60000, 60000, 3, 1, false},        //
        {65535, 65535, 1, 1, false},        //
        {4294967295, 4294967295, 255, 8, false},  // no overflow on the largest header values
        {16384, 16384, 2, 1, true},         //
    };
    for (const auto& c : cases)
        EXPECT_EQ(bool(media::check_decode_limit(c.w, c.h, c.bands, c.bytes)), c.ok) << c.w << "×" << c.h;
}

TEST_F(DecodeLimits, OnlyPhotoLoadersAreReachable) {
    // Non-photos under photo names fail with an image error, whatever libvips could read.
    for (const char* name : {"svg.png", "pdf.png", "bmp.png", "photo.heic"}) {
        auto preview = media::render_preview(fixture(name), Kind::Image, 512, 85, 0, 0);
        ASSERT_FALSE(preview) << name;
        EXPECT_TRUE(preview.error().is_image()) << name << ": " << preview.error().display();
    }
    // The block holds for every user of libvips in the process, by file name too.
    testkit::TempDir dir;
    testkit::write_file(dir / "drawing.svg", testkit::read_file(fixture("svg.png")));
    VipsImage* svg = vips_image_new_from_file((dir / "drawing.svg").c_str(), nullptr);
    EXPECT_EQ(svg, nullptr);
    // Runs only when the expectation above has failed, so that the image is not leaked.
    if (svg) g_object_unref(svg);
    // libvips collects messages in one buffer for the process; clearing it keeps this expected
    // failure out of later error texts.
    vips_error_clear();
}

TEST_F(DecodeLimits, SecondInitChangesNothing) {
    const int threads = vips_concurrency_get();
    media::vips_init();
    media::vips_init();
    EXPECT_EQ(vips_concurrency_get(), threads);
    // A maximum of zero means libvips keeps no finished operations for reuse, and repeated
    // initialisation must leave that as it is.
    EXPECT_EQ(vips_cache_get_max(), 0);
    auto still_blocked = media::render_preview(fixture("svg.png"), Kind::Image, 512, 85, 0, 0);
    EXPECT_FALSE(still_blocked);
    auto still_open = media::render_preview(fixture("plain.png"), Kind::Image, 512, 85, 0, 0);
    EXPECT_TRUE(still_open);
}
