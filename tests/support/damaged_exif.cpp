/*
 * Makes a small JPEG with rich EXIF data using vips and exiftool, then breaks one chosen spot in a
 * copy of it. damage_exif finds the TIFF block through exif_block, walks its directories with
 * Block, and overwrites a single count or offset. The bytes are patched in place, so the file
 * keeps its length and everything outside that field stays as it was. A missing segment or tag
 * throws instead of giving an undamaged file.
 */
#include "support/damaged_exif.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "support/testkit.hpp"

namespace vedeve::testkit {

namespace {

// Reads and writes the fixture's TIFF block in place, in its own byte order.
class Block {
public:
    // Keeps a reference to `file`, so the string must outlive the block. Offsets passed to the
    // other methods count from `start`, as TIFF offsets do.
    Block(std::string& file, std::size_t start, std::size_t size) : f_(file), start_(start), size_(size) {
        big_ = f_.compare(start_, 2, "MM") == 0;
    }
    std::size_t size() const { return size_; }
    std::uint32_t u16(std::size_t at) const { return get(at, 2); }
    std::uint32_t u32(std::size_t at) const { return get(at, 4); }
    void put16(std::size_t at, std::uint32_t v) { put(at, v, 2); }
    void put32(std::size_t at, std::uint32_t v) { put(at, v, 4); }

    // Offset (in the block) of the 12-byte entry of `tag` in the directory at `ifd`.
    std::size_t entry(std::size_t ifd, std::uint16_t tag) const {
        std::uint32_t n = u16(ifd);
        for (std::uint32_t i = 0; i < n; ++i) {
            // Entries follow the 2-byte count, 12 bytes each: for a directory at 8 they start at
            // 10, 22, 34.
            std::size_t e = ifd + 2 + 12 * i;
            if (u16(e) == tag) return e;
        }
        throw std::runtime_error("fixture lacks tag " + std::to_string(tag));
    }

private:
    // Takes the most significant byte first: index 0 upwards for big-endian, the last index
    // downwards for little-endian, so 34 12 reads as 0x1234 there. at() throws past the end of the
    // file string, not of the block.
    std::uint32_t get(std::size_t at, int n) const {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            std::uint8_t b = static_cast<std::uint8_t>(f_.at(start_ + at + (big_ ? i : n - 1 - i)));
            v = v << 8 | b;
        }
        return v;
    }
    void put(std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            std::uint8_t b = static_cast<std::uint8_t>(v >> (8 * (big_ ? n - 1 - i : i)));
            f_.at(start_ + at + i) = static_cast<char>(b);
        }
    }
    std::string& f_;
    std::size_t start_, size_;
    bool big_;
};

// The TIFF block of the first APP1 "Exif" segment.
Block exif_block(std::string& jpeg) {
    // Skips the two-byte start-of-image marker, which has no length field.
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && static_cast<std::uint8_t>(jpeg[pos]) == 0xFF) {
        std::uint8_t marker = static_cast<std::uint8_t>(jpeg[pos + 1]);
        std::size_t len = static_cast<std::uint8_t>(jpeg[pos + 2]) << 8 | static_cast<std::uint8_t>(jpeg[pos + 3]);
        // The length counts its own 2 bytes and the 6 of the Exif header, hence len - 8; the block
        // starts after marker, length and header, at pos + 10.
        if (marker == 0xE1 && jpeg.compare(pos + 4, 6, std::string("Exif\0\0", 6)) == 0)
            return Block(jpeg, pos + 10, len - 8);
        pos += 2 + len;
    }
    throw std::runtime_error("fixture has no EXIF segment");
}

}  // namespace

std::string exif_fixture_jpeg(const std::filesystem::path& dir) {
    auto jpeg = dir / "fixture.jpg";
    // An existing fixture in `dir` is reused, so the tools run only when it is absent.
    if (std::filesystem::exists(jpeg)) return read_file(jpeg);
    std::string d = "'" + dir.string() + "'";
    write_file(dir / "maker-note.bin", "MAKERNOTE-DATA-0123456789");
    // The thumbnail, interop index and maker note are added because damage_exif needs their
    // directories and entries.
    run_capture("cd " + d + " && vips black fixture.jpg 64 48 && vips black thumb.jpg 16 12 && "
                "exiftool -q -q -overwrite_original -DateTimeOriginal='" + std::string(kDamagedExifOriginal) +
                "' -ModifyDate='" + kDamagedExifModified +
                "' -Make=Canon -Model='Canon EOS R5' -Orientation#=6 -InteropIndex=R98 "
                "'-ThumbnailImage<=thumb.jpg' '-MakerNotes<=maker-note.bin' fixture.jpg");
    return read_file(jpeg);
}

std::string damage_exif(std::string jpeg, ExifDamage damage) {
    Block b = exif_block(jpeg);
    // An offset 100 bytes beyond the block's end, whatever size the fixture came out at.
    const std::uint32_t past = static_cast<std::uint32_t>(b.size() + 100);
    std::size_t ifd0 = b.u32(4);
    // The 4-byte link to the next directory, the thumbnail's, sits right after the last entry.
    std::size_t next_link = ifd0 + 2 + 12 * b.u16(ifd0);
    // An entry holds tag (2 bytes), type (2), count (4), then its value or offset, hence + 8.
    std::size_t exif_ifd = b.u32(b.entry(ifd0, 0x8769) + 8);
    switch (damage) {
        case ExifDamage::None:
            break;
        case ExifDamage::ThumbnailCountPastBlock: {
            std::size_t ifd1 = b.u32(next_link);
            // Just enough entries to overrun: with 300 bytes left from ifd1 the count is 27, and
            // 27 entries need 324 bytes.
            b.put16(ifd1, static_cast<std::uint32_t>((b.size() - ifd1) / 12 + 2));
            break;
        }
        case ExifDamage::ThumbnailOffsetPastBlock:
            b.put32(next_link, past);
            break;
        case ExifDamage::InteropCount60000:
            // 60000 entries would take 720000 bytes, more than a JPEG segment can hold.
            b.put16(b.u32(b.entry(exif_ifd, 0xA005) + 8), 60000);
            break;
        case ExifDamage::ExifPointerPastBlock:
            b.put32(b.entry(ifd0, 0x8769) + 8, past);
            break;
        case ExifDamage::MakerNoteValuePastBlock:
            // The 25-byte note doesn't fit the 4-byte value field, so the field holds an offset
            // that can be moved; the same goes for the date text below.
            b.put32(b.entry(exif_ifd, 0x927C) + 8, past);
            break;
        case ExifDamage::OriginalDateValuePastBlock:
            b.put32(b.entry(exif_ifd, 0x9003) + 8, past);
            break;
    }
    return jpeg;
}

}  // namespace vedeve::testkit
