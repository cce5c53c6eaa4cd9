/*
 * Checks that EXIF data is found inside HEIF, JPEG, PNG, WebP, TIFF and raw files, and that broken
 * or foreign files are refused. Most inputs are put together byte by byte: sample_tiff makes the
 * EXIF block, box and fullbox wrap payloads, and heif_file places the block as a HeifShape asks.
 * The last test reads generated files through a descriptor instead. Orientation is checked beside
 * the fields, since it comes from a separate reader over the same bytes.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "exif/container.hpp"
#include "media/orientation.hpp"
#include "support/media.hpp"
#include "support/testkit.hpp"
#include "support/tiff_builder.hpp"

using namespace vedeve;
using namespace vedeve::testkit;

namespace {

// Only a view: the string has to outlive the span. A temporary passed within a single call
// expression is fine.
std::span<const std::uint8_t> span_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string be32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string be16(std::uint32_t v) { return {char(v >> 8), char(v)}; }
// The size field counts its own four bytes and the type, so a 10-byte payload gives 18.
std::string box(const std::string& type, const std::string& payload) {
    return be32(static_cast<std::uint32_t>(payload.size() + 8)) + type + payload;
}
// A full box starts its payload with one version byte and three flag bytes, here zero.
std::string fullbox(const std::string& type, int version, const std::string& payload) {
    return box(type, std::string(1, char(version)) + std::string(3, '\0') + payload);
}

// Tag 274 is the orientation and 36867 the original date; the tests look for these two values.
std::string sample_tiff() {
    return TiffBuilder(true).build({t_ascii(272, "HEIF Cam"), t_short(274, 3)},
                                   {t_ascii(36867, "2023:12:24 18:30:00")});
}

struct HeifShape {
    int iloc_version;
    int method;             // 0: file offsets, 1: idat
    std::uint32_t base;     // base offset added to the extents (relative to the data area start)
    bool two_extents;
    std::uint32_t header_skip;  // bytes between the 4-byte offset and the TIFF header
};

// A HEIF file whose Exif item (id 2) is stored as the shape says; item 1 is a dummy image.
std::string heif_file(const HeifShape& s) {
    // Other lengths are filled with 'x', so the TIFF header can only be found by following the
    // offset and not by looking for "Exif".
    std::string skip = s.header_skip == 6 ? std::string("Exif\0\0", 6) : std::string(s.header_skip, 'x');
    std::string item = be32(s.header_skip) + skip + sample_tiff();
    std::string padding(s.base, 'p');
    std::string data = padding + item;  // the data area: base padding, then the item
    auto infe = [](int id, const char* type) { return fullbox("infe", 2, be16(id) + be16(0) + type); };
    std::string iinf = fullbox("iinf", 0, be16(2) + infe(1, "hvc1") + infe(2, "Exif"));
    std::string hdlr = fullbox("hdlr", 0, be32(0) + "pict" + std::string(12, '\0') + std::string(1, '\0'));
    std::string ftyp = box("ftyp", std::string("heic") + be32(0) + "mif1heic");

    // Offsets in iloc are written at fixed width, so the file's length doesn't depend on
    // area_start. That lets the file be built once to measure and again with the real value.
    auto build = [&](std::uint32_t area_start) {
        // Version 2 of iloc widens item ids, and the item count below, from 16 to 32 bits.
        auto id = [&](int v) { return s.iloc_version < 2 ? be16(v) : be32(v); };
        std::string entries;
        // item 1: one empty extent at 0
        entries += id(1) + (s.iloc_version >= 1 ? be16(0) : "") + be16(0) + be32(0) + be16(1) + be32(0) + be32(0);
        // File offsets count from the start of the file, while idat offsets count from the start
        // of that box's payload, so only the former add the area's position.
        std::uint32_t base = (s.method == 0 ? area_start : 0) + s.base;
        std::uint32_t len = static_cast<std::uint32_t>(item.size());
        entries += id(2) + (s.iloc_version >= 1 ? be16(s.method) : "") + be16(0) + be32(base);
        if (s.two_extents) {
            std::uint32_t half = len / 2;
            // The second extent takes the remainder, so an odd length loses no byte: 101 splits
            // into 50 and 51.
            entries += be16(2) + be32(0) + be32(half) + be32(half) + be32(len - half);
        } else {
            entries += be16(1) + be32(0) + be32(len);
        }
        // offset_size 4, length_size 4, base_offset_size 4, index_size 0
        std::string iloc = fullbox("iloc", s.iloc_version,
                                   std::string("\x44\x40", 2) + (s.iloc_version < 2 ? be16(2) : be32(2)) + entries);
        std::string meta_body = hdlr + iinf + iloc + (s.method == 1 ? box("idat", data) : "");
        return ftyp + fullbox("meta", 0, meta_body) + (s.method == 0 ? box("mdat", data) : "");
    };
    std::string first = build(0);
    // The data area is the last thing in the file, so the total length less its own gives where it
    // starts.
    std::uint32_t area_start = static_cast<std::uint32_t>(first.size() - data.size());
    return build(area_start);
}

}  // namespace

TEST(Container, HeifExifItemInEveryLayout) {
    // Together the rows cover iloc versions 0 to 2, both storage methods, bases of zero and more,
    // split items, and header skips of 0, 3 and 6.
    HeifShape shapes[] = {
        {0, 0, 0, false, 6}, {1, 0, 0, false, 6}, {2, 0, 0, false, 6},
        {1, 1, 0, false, 6}, {2, 1, 10, false, 6}, {0, 0, 32, true, 6},
        {1, 1, 0, true, 0}, {2, 0, 4, true, 3},
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(::testing::Message() << "iloc v" << s.iloc_version << " method " << s.method << " base "
                                          << s.base << " two " << s.two_extents << " skip " << s.header_skip);
        std::string file = heif_file(s);
        auto fields = exif::read_container(span_of(file));
        ASSERT_TRUE(fields) << fields.error();
        auto* date = exif::find(*fields, 36867, exif::Context::Exif, 0);
        ASSERT_NE(date, nullptr);
        EXPECT_EQ(date->value.ascii()->at(0), "2023:12:24 18:30:00");
        EXPECT_EQ(media::container_orientation_value(span_of(file)), 3);
    }
}

TEST(Container, MalformedHeifFails) {
    std::string good = heif_file({1, 0, 0, false, 6});
    std::string v3 = good;
    // The version byte comes right after the four-letter type.
    v3[v3.find("iloc") + 4] = 3;
    std::string method2 = heif_file({1, 1, 0, false, 6});
    {
        // The Exif item's method word is the 2nd item's; set construction method 2.
        auto at = method2.find("iloc") + 4 + 4 + 2 + 2;  // version/flags, sizes, count
        at += 2 + 2 + 2 + 4 + 2 + 4 + 4;                 // item 1
        at += 2;                                         // item 2 id
        // The word is big-endian, so its low byte is the second one. From the start of "iloc" that
        // is 12 + 20 + 2 + 1 = 35 bytes in.
        method2[at + 1] = 2;
    }
    // The mdat box still claims its full size, which now reaches past the end of the file.
    std::string cut = good.substr(0, good.size() - 20);
    std::string header_skip_too_big = heif_file({0, 0, 0, false, 0});
    // The payload opens with the four-byte header offset. Setting its low byte makes the offset
    // 127, beyond the item's end.
    header_skip_too_big[header_skip_too_big.find("mdat") + 4 + 3] = char(0x7F);
    std::pair<std::string*, const char*> cases[] = {
        {&v3, "unsupported iloc version 3"},
        {&method2, "unsupported iloc construction method"},
        {&cut, "invalid box size"},
        {&header_skip_too_big, "EXIF item header offset out of range"},
    };
    for (auto [bytes, want] : cases) {
        auto r = exif::read_container(span_of(*bytes));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), want);
    }
}

// Extent fields of size 0 let a few bytes claim 65,535 extents per item: other items' extents
// are skipped unread and the EXIF item's own are capped, so a small crafted file can't make the
// reader gather billions of them.
TEST(Container, HeifItemListWithCountlessEmptyExtents) {
    auto infe = [](int id, const char* type) { return fullbox("infe", 2, be16(id) + be16(0) + type); };
    std::string iinf = fullbox("iinf", 0, be16(1) + infe(2, "Exif"));
    std::string entries;
    const int others = 20000;
    // With all field sizes 0, an entry is 8 bytes and its extents take none. 20,000 entries claim
    // about 1.3 billion extents in 160,000 bytes.
    for (int id = 3; id < 3 + others; ++id) entries += be16(id) + be16(0) + be16(0) + be16(0xFFFF);
    // The EXIF item is listed last, so the reader has to get past all the others before its 65
    // extents are refused.
    entries += be16(2) + be16(0) + be16(0) + be16(65);
    std::string iloc = fullbox("iloc", 1, std::string(2, '\0') + be16(others + 1) + entries);
    std::string file = box("ftyp", std::string("heic") + be32(0) + "mif1heic") + fullbox("meta", 0, iinf + iloc);
    auto r = exif::read_container(span_of(file));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "too many EXIF item extents");
    EXPECT_EQ(media::container_orientation_value(span_of(file)), std::nullopt);
}

TEST(Container, JpegPngWebpBlocksFromHandMadeFiles) {
    std::string tiff = sample_tiff();
    // The APP0 length of 4 covers itself and "ab". The literal is split so that \x04 doesn't take
    // in the letters as hex digits, and substr(2) drops the second start marker.
    std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x04" "ab", 8) +  // an APP0 first
                       jpeg_with_exif(tiff).substr(2);
    // The IHDR is empty and the checksums are zero, so the reader must find eXIf without relying
    // on either.
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + be32(0) + "IHDR" + be32(0) +
                      be32(static_cast<std::uint32_t>(tiff.size())) + "eXIf" + tiff + be32(0);
    auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    std::string vp8x = "VP8X" + le32(10) + std::string(10, '\0');
    std::string chunk = "EXIF" + le32(static_cast<std::uint32_t>(tiff.size())) + tiff + (tiff.size() % 2 ? "\0" : "");
    // The RIFF size counts the four bytes of "WEBP" and the chunks, but not its own 8-byte header.
    std::string webp = "RIFF" + le32(static_cast<std::uint32_t>(4 + vp8x.size() + chunk.size())) + "WEBP" + vp8x + chunk;
    for (auto* f : {&jpeg, &png, &webp}) {
        auto fields = exif::read_container(span_of(*f));
        ASSERT_TRUE(fields) << fields.error();
        EXPECT_NE(exif::find(*fields, 36867, exif::Context::Exif, 0), nullptr);
    }
    // Goes straight from the start marker to the scan, with no APP1 segment to find.
    std::string no_exif_jpeg("\xFF\xD8\xFF\xDA\x00\x02\xFF\xD9" "", 8);
    EXPECT_FALSE(exif::read_container(span_of(no_exif_jpeg)));
    EXPECT_FALSE(exif::read_container(span_of(std::string("GIF89a....."))));
    EXPECT_FALSE(exif::read_container(span_of(std::string())));
}

TEST(Container, GeneratedFilesThroughTheBufferedFileSource) {
    auto dir = generated_media("make_capture_media.sh");
    for (const char* name : {"photo.jpg", "photo.heic", "photo.webp", "photo.png", "photo.tif", "raw_dng.dng",
                             "raw_cr2.cr2", "raw_tif.nef"}) {
        SCOPED_TRACE(name);
        auto path = dir / name;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        exif::FileSource src(fd, std::filesystem::file_size(path));
        auto fields = exif::read_container(src);
        ::close(fd);
        // The fields are examined after the descriptor is closed, so they can't depend on further
        // reads from it.
        ASSERT_TRUE(fields) << fields.error();
        auto* date = exif::find(*fields, 36867, exif::Context::Exif, 0);
        ASSERT_NE(date, nullptr);
        EXPECT_EQ(date->value.ascii()->at(0), "2024:05:01 10:20:30");
        std::string bytes = read_file(path);
        EXPECT_EQ(media::container_orientation_value(span_of(bytes)), 6);
    }
    // MP4 is built from boxes like HEIF, yet must not be taken for a file with EXIF data.
    std::string mp4 = read_file(dir / "clip.mp4");
    EXPECT_FALSE(exif::read_container(span_of(mp4)));
}
