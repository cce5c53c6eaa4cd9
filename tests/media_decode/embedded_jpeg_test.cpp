/*
 * Checks find_embedded_jpeg, which searches raw bytes for complete JPEG streams and returns the
 * byte range of the one with the largest area. A candidate counts only if its markers can be
 * walked from start to end of image and its longer side is at least 640. The first test runs on
 * generated RAW-like files with known ranges; the others build streams byte by byte, so each
 * expected offset can be added up by hand. Ranges are half-open: the end is one past the last
 * byte.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "fixtures.hpp"
#include "media/embedded_jpeg.hpp"
#include "support/testkit.hpp"

using namespace vedeve;
using namespace vedeve::media::testing;
using media::ByteRange;
using media::find_embedded_jpeg;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The text file beside each fixture holds start and end pairs in file order. If it is missing the
// list stays empty, which the caller's bounds check reports.
std::vector<ByteRange> ranges_of(const std::string& name) {
    std::ifstream in(fixture(name) + ".ranges");
    std::vector<ByteRange> out;
    ByteRange r;
    while (in >> r.start >> r.end) out.push_back(r);
    return out;
}

std::optional<ByteRange> search(const Bytes& b) { return find_embedded_jpeg(b); }

Bytes file_bytes(const std::string& name) {
    std::string s = testkit::read_file(fixture(name));
    return Bytes(s.begin(), s.end());
}

// Marker segments by hand: start of image, a frame header of w × h, a scan header, entropy
// bytes and the end-of-image marker.
Bytes sof(std::uint16_t w, std::uint16_t h, std::uint8_t code = 0xC0) {
    // The length 0x000B counts itself but not the two marker bytes, so the segment takes 13 bytes.
    // Height comes before width, high byte first: 800 is 0x03, 0x20.
    return {0xFF, code, 0x00, 0x0B, 0x08, std::uint8_t(h >> 8), std::uint8_t(h), std::uint8_t(w >> 8), std::uint8_t(w),
            0x01, 0x01, 0x11, 0x00};
}
Bytes scan(const Bytes& entropy) {
    // The length of 8 covers the header alone, 10 bytes with its marker; entropy bytes follow
    // without any length, so their end can be found only by looking for the next marker.
    Bytes b = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
    b.insert(b.end(), entropy.begin(), entropy.end());
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Cuts a segment short to imitate a file that ends in the middle of it; n should not exceed the
// size, or resize would pad with zeros.
Bytes first_bytes(Bytes b, std::size_t n) {
    b.resize(n);
    return b;
}
const Bytes kSoi = {0xFF, 0xD8};
const Bytes kEoi = {0xFF, 0xD9};
// With the default entropy bytes this is 2 + 13 + 10 + 2 + 2 = 29 bytes, the figure behind most
// ranges below.
Bytes jpeg(std::uint16_t w, std::uint16_t h, const Bytes& entropy = {0x12, 0x34}) {
    return cat({kSoi, sof(w, h), scan(entropy), kEoi});
}

}  // namespace

TEST(EmbeddedJpeg, PicksTheRightPreviewInRawLikeFiles) {
    struct Case {
        const char* file;
        int expected;  // index into the file's ranges, -1 for none
    } cases[] = {
        {"raw_largest.cr2", 2},     // 6000 × 4000 over 160 × 120 and 1620 × 1080
        {"raw_small_only.nef", -1}, // 160 × 120 and 320 × 240 only
        {"raw_tie.nef", 0},         // two of 800 × 600: the first
        {"raw_nested.nef", 0},      // a complete 800 × 600 inside a cut-off 1200 × 800
        {"raw_640.nef", 1},         // 640 × 480 qualifies
        {"raw_639.nef", -1},        // 639 × 639 does not
        {"raw_app1.nef", 0},        // 1000 × 1000 inside the 800 × 600's APP1 is passed over
    };
    for (const auto& c : cases) {
        auto found = find_embedded_jpeg(file_bytes(c.file));
        if (c.expected < 0) {
            EXPECT_EQ(found, std::nullopt) << c.file;
        } else {
            auto ranges = ranges_of(c.file);
            // Guards the indexing below, so a short or missing range list fails the test without
            // reading past its end.
            ASSERT_LT(std::size_t(c.expected), ranges.size()) << c.file;
            ASSERT_TRUE(found) << c.file;
            EXPECT_EQ(found->start, ranges[c.expected].start) << c.file;
            EXPECT_EQ(found->end, ranges[c.expected].end) << c.file;
        }
    }
}

// The expected ends follow from the parts: seven bytes of padding move 0–29 to 7–36, and eleven
// entropy bytes in place of two give 38. Within one stream the last frame header sets the size,
// even when it is smaller. Between streams a later one must be strictly larger: 600 × 800 ties
// with 800 × 600 and loses, while 801 × 600 wins.
TEST(EmbeddedJpeg, WalksTheMarkerStructure) {
    const Bytes pad = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<ByteRange> expected;
    } cases[] = {
        {"bare JPEG", jpeg(800, 600), ByteRange{0, 29}},
        {"after padding", cat({pad, jpeg(800, 600), pad}), ByteRange{7, 36}},
        {"stuffed bytes, restarts and fill in the entropy data",
         jpeg(800, 600, {0x01, 0xFF, 0x00, 0x02, 0xFF, 0xD3, 0x03, 0xFF, 0xFF, 0xFF, 0x00}), ByteRange{0, 38}},
        {"fill bytes and TEM before the frame", cat({kSoi, {0xFF, 0xFF, 0xFF, 0x01}, sof(640, 10), scan({}), kEoi}),
         ByteRange{0, 31}},
        {"restart marker between segments", cat({kSoi, {0xFF, 0xD0}, sof(10, 700), scan({}), kEoi}), ByteRange{0, 29}},
        {"a later frame header overwrites", cat({kSoi, sof(100, 100), sof(700, 700), scan({}), kEoi}),
         ByteRange{0, 40}},
        {"a later small frame header overwrites", cat({kSoi, sof(700, 700), sof(100, 100), scan({}), kEoi}),
         std::nullopt},
        {"DHT, JPG and DAC are not frames", cat({kSoi, sof(800, 600, 0xC4), sof(800, 600, 0xC8), sof(800, 600, 0xCC),
                                               scan({}), kEoi}),
         std::nullopt},
        {"progressive and arithmetic frames count", cat({kSoi, sof(800, 600, 0xC2), scan({}), kEoi}), ByteRange{0, 27}},
        {"lossless frame counts", cat({kSoi, sof(800, 600, 0xCF), scan({}), kEoi}), ByteRange{0, 27}},
        {"segment length below 2", cat({kSoi, {0xFF, 0xE1, 0x00, 0x01}, sof(800, 600), scan({}), kEoi}), std::nullopt},
        {"cut off in the entropy data", cat({kSoi, sof(800, 600), scan({0x12, 0x34})}), std::nullopt},
        {"cut off in a frame header", cat({kSoi, first_bytes(sof(800, 600), 7)}),
         std::nullopt},
        {"junk where a marker belongs", cat({kSoi, {0x12}, sof(800, 600), scan({}), kEoi}), std::nullopt},
        {"no frame header", cat({kSoi, scan({}), kEoi}), std::nullopt},
        {"a later equal area keeps the first", cat({jpeg(800, 600), jpeg(600, 800)}), ByteRange{0, 29}},
        {"a later larger area wins", cat({jpeg(800, 600), jpeg(801, 600)}), ByteRange{29, 58}},
        {"short buffers", {0xFF, 0xD8, 0xFF}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(search(c.bytes), c.expected) << c.name;
}

TEST(EmbeddedJpeg, ScanGoesOnInsideAnAbandonedCandidateAndSkipsACompleteOne) {
    // A cut-off JPEG whose APP1 holds a complete one: the inner one is found.
    Bytes inner = jpeg(1000, 1000);
    // The declared length is 29 + 2 + 100 = 131, which runs 100 bytes past the end of the data, so
    // the outer candidate is given up. The search then resumes inside it, and the inner stream
    // starts at 2 + 4 = 6.
    Bytes app1 = cat({{0xFF, 0xE1, 0x00, std::uint8_t(inner.size() + 2 + 100)}, inner});
    EXPECT_EQ(search(cat({kSoi, app1})), (ByteRange{6, 6 + inner.size()}));

    // The same inner JPEG inside a complete one is passed over with it.
    Bytes whole = cat({kSoi, {0xFF, 0xE1, 0x00, std::uint8_t(inner.size() + 2)}, inner, sof(800, 600), scan({}), kEoi});
    // The inner 1000 × 1000 is larger than the outer 800 × 600 and still loses, because the search
    // continues after a complete stream and not within it. This keeps a thumbnail stored in
    // metadata from being returned on its own.
    EXPECT_EQ(search(whole), (ByteRange{0, whole.size()}));

    // A complete but small JPEG is skipped whole too; a qualifying one right after it is found.
    Bytes after = cat({jpeg(100, 100), jpeg(700, 500)});
    EXPECT_EQ(search(after), (ByteRange{29, 58}));
}
