/*
 * Finds the EXIF block in an image and hands it to the TIFF walker, which returns the fields. The
 * first bytes choose the format: a TIFF file is walked in place, while for JPEG, PNG, WebP and
 * HEIF/AVIF the block is first copied into memory. Each finder steps through its container by the
 * lengths stored there and checks them against the file or the enclosing box before use. The
 * strict and tolerant entry points share this path and differ only in the mode given to the
 * walker.
 */
#include "exif/container.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "exif/tiff.hpp"

namespace vedeve::exif {

namespace {

// An EXIF block in any container is small; a larger claim is a damaged or crafted file.
constexpr std::uint64_t kMaxBlock = 64u << 20;
constexpr std::uint64_t kMaxExtents = 64;

using Bytes = std::vector<std::uint8_t>;

// The bytes are widened before the shift, because a byte of 0x80 or more shifted by 24 would
// overflow an int. The caller provides four readable bytes.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}
// Reads n bytes, most significant first: 01 02 gives 258. With n of 0 it returns 0, which the iloc
// parser relies on for absent fields; above 8 the top bytes would be lost.
std::uint64_t be_n(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

bool starts_with(const Bytes& b, std::string_view prefix) {
    return b.size() >= prefix.size() && std::memcmp(b.data(), prefix.data(), prefix.size()) == 0;
}

// Drops the "Exif\0\0" prefix that some writers put before the TIFF header.
Bytes without_exif_prefix(Bytes b) {
    // The length is given because the literal contains zero bytes and would otherwise end after
    // "Exif".
    static constexpr std::string_view prefix("Exif\0\0", 6);
    if (starts_with(b, prefix)) b.erase(b.begin(), b.begin() + 6);
    return b;
}

Result<Bytes, Error> block_at(ByteSource& src, std::uint64_t offset, std::uint64_t length) {
    // Checked before the read, so a false length can't cause a huge allocation.
    if (length > kMaxBlock) return Err(Error("EXIF block too large"));
    return src.bytes_at(offset, static_cast<std::size_t>(length));
}

// ---- JPEG: the first APP1 segment that starts with "Exif\0\0".
Result<Bytes, Error> jpeg_block(ByteSource& src) {
    // Skips the two-byte start marker that read_as has already matched.
    std::uint64_t pos = 2;
    while (true) {
        std::uint8_t m[2];
        if (!src.read_at(pos, m, 2)) return Err(Error("truncated JPEG"));
        if (m[0] != 0xFF) return Err(Error("invalid JPEG marker"));
        if (m[1] == 0xFF) {  // fill byte
            // Moves one byte only, since the second 0xFF may be the start of the real marker: in
            // FF FF E1 the next round reads FF E1.
            ++pos;
            continue;
        }
        pos += 2;
        std::uint8_t marker = m[1];
        // End of image or start of scan. Compressed data follows a scan header, so the walk by
        // segment lengths can't go on.
        if (marker == 0xD9 || marker == 0xDA) return Err(Error("no EXIF data in JPEG"));
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        std::uint8_t l[2];
        if (!src.read_at(pos, l, 2)) return Err(Error("truncated JPEG"));
        std::uint32_t len = std::uint32_t(l[0]) << 8 | l[1];
        // The length counts its own two bytes, so a smaller value is impossible and 0 would leave
        // pos where it is.
        if (len < 2) return Err(Error("invalid JPEG segment length"));
        if (!src.holds(pos, len)) return Err(Error("truncated JPEG"));
        // The 8 bytes are the length field and the six-byte identifier. A segment of length 100
        // thus holds a block of 92 bytes. Other APP1 uses, such as XMP, fail the comparison and
        // are stepped over.
        if (marker == 0xE1 && len >= 8) {
            std::uint8_t id[6];
            if (!src.read_at(pos + 2, id, 6)) return Err(Error("truncated JPEG"));
            if (std::memcmp(id, "Exif\0\0", 6) == 0) return block_at(src, pos + 8, len - 8);
        }
        pos += len;
    }
}

// ---- PNG: the eXIf chunk.
Result<Bytes, Error> png_block(ByteSource& src) {
    // The first chunk follows the 8-byte signature. Each chunk has a 4-byte length, a 4-byte type,
    // the data and a 4-byte checksum.
    std::uint64_t pos = 8;
    while (true) {
        std::uint8_t h[8];
        if (!src.read_at(pos, h, 8)) return Err(Error("no EXIF data in PNG"));
        std::uint32_t len = be32(h);
        if (len > 0x7FFFFFFFu) return Err(Error("invalid PNG chunk length"));
        // The extra 4 bytes are the checksum, which must be present but isn't verified.
        if (!src.holds(pos + 8, std::uint64_t(len) + 4)) return Err(Error("truncated PNG"));
        if (std::memcmp(h + 4, "eXIf", 4) == 0) {
            auto b = block_at(src, pos + 8, len);
            if (!b) return b;
            return without_exif_prefix(std::move(*b));
        }
        if (std::memcmp(h + 4, "IEND", 4) == 0) return Err(Error("no EXIF data in PNG"));
        // The length covers the data alone. A 13-byte IHDR at 8 takes 25 bytes in all, so the next
        // chunk is at 33.
        pos += 8 + std::uint64_t(len) + 4;
    }
}

// ---- WebP: the "EXIF" chunk of the RIFF container.
Result<Bytes, Error> webp_block(ByteSource& src) {
    std::uint8_t head[12];
    if (!src.read_at(0, head, 12)) return Err(Error("truncated WebP"));
    // The RIFF size leaves out the first 8 bytes. The smaller of the two ends is used, so data
    // appended after the container isn't read as chunks.
    std::uint64_t end = std::min<std::uint64_t>(src.size(), 8 + std::uint64_t(le32(head + 4)));
    std::uint64_t pos = 12;
    while (pos + 8 <= end) {
        std::uint8_t h[8];
        if (!src.read_at(pos, h, 8)) return Err(Error("truncated WebP"));
        std::uint64_t len = le32(h + 4);
        if (pos + 8 + len > end) return Err(Error("truncated WebP"));
        if (std::memcmp(h, "EXIF", 4) == 0) {
            auto b = block_at(src, pos + 8, len);
            if (!b) return b;
            return without_exif_prefix(std::move(*b));
        }
        // Chunks are padded to an even length, but the stored length omits the padding: one of 5
        // bytes advances 8 + 5 + 1 = 14.
        pos += 8 + len + (len & 1);
    }
    return Err(Error("no EXIF data in WebP"));
}

// ---- HEIF/AVIF: ISO base media boxes.
struct Box {
    std::array<char, 4> type{};
    std::uint64_t payload = 0;  // offset of the payload
    std::uint64_t end = 0;      // offset just past the box
};

// The boxes directly inside [start, end).
Result<std::vector<Box>, Error> boxes(ByteSource& src, std::uint64_t start, std::uint64_t end) {
    std::vector<Box> out;
    std::uint64_t pos = start;
    // Fewer than 8 bytes left can't hold a box header and are ignored.
    while (pos + 8 <= end) {
        std::uint8_t h[16];
        if (!src.read_at(pos, h, 8)) return Err(Error("truncated box"));
        std::uint64_t size = be32(h);
        std::uint64_t header = 8;
        // A size of 1 means that the real size follows the type as a 64-bit number, which makes
        // the header 16 bytes long.
        if (size == 1) {
            if (pos + 16 > end || !src.read_at(pos + 8, h + 8, 8)) return Err(Error("truncated box"));
            size = be_n(h + 8, 8);
            header = 16;
        } else if (size == 0) {
            // A size of 0 means that the box runs to the end of the enclosing range.
            size = end - pos;
        }
        // A size below the header would put the payload past the box end. Comparing with the space
        // left, instead of adding to pos, avoids overflow with 64-bit sizes.
        if (size < header || size > end - pos) return Err(Error("invalid box size"));
        Box b;
        std::memcpy(b.type.data(), h + 4, 4);
        b.payload = pos + header;
        b.end = pos + size;
        out.push_back(b);
        pos += size;
    }
    return out;
}

// Returns the first match, or null. The pointer leads into the list, so the list must outlive it;
// the type must have four characters.
const Box* find_box(const std::vector<Box>& list, std::string_view type) {
    for (const auto& b : list)
        if (std::memcmp(b.type.data(), type.data(), 4) == 0) return &b;
    return nullptr;
}

bool is_heif(ByteSource& src) {
    std::uint8_t h[12];
    if (!src.read_at(0, h, 12) || std::memcmp(h + 4, "ftyp", 4) != 0) return false;
    std::uint64_t size = be32(h);
    // 16 bytes are the box header, the major brand and the minor version. The upper bound keeps
    // the read small.
    if (size < 16 || !src.holds(0, size) || size > 4096) return false;
    // The body begins at the major brand, so a box of 24 bytes gives 16 here and the brands at 0,
    // 8 and 12 are compared.
    auto body = src.bytes_at(8, static_cast<std::size_t>(size - 8));
    if (!body) return false;
    static constexpr std::array<std::string_view, 13> brands = {
        "heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1", "avif", "avis", "miaf"};
    // Major brand, then the compatible brands after the 4-byte minor version.
    for (std::size_t at = 0; at + 4 <= body->size(); at += (at == 0 ? 8 : 4))
        for (auto b : brands)
            if (std::memcmp(body->data() + at, b.data(), 4) == 0) return true;
    return false;
}

// A cursor over one box payload held in memory, failing on any read past its end.
class Cursor {
public:
    explicit Cursor(Bytes b) : b_(std::move(b)) {}
    bool take(std::size_t n, std::uint64_t& out) {
        // pos_ never passes the size, so the subtraction can't wrap, whereas adding n to pos_
        // could. More than 8 bytes wouldn't fit the result. A failed take leaves the position
        // unchanged.
        if (n > 8 || b_.size() - pos_ < n) return false;
        out = be_n(b_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    bool skip(std::size_t n) {
        if (b_.size() - pos_ < n) return false;
        pos_ += n;
        return true;
    }
    const std::uint8_t* here() const { return b_.data() + pos_; }
    std::size_t left() const { return b_.size() - pos_; }

private:
    Bytes b_;
    std::size_t pos_ = 0;
};

// The item id of the first "Exif" item listed in iinf.
Result<std::uint32_t, Error> exif_item_id(ByteSource& src, const Box& iinf) {
    std::uint8_t vf[4];
    if (!src.read_at(iinf.payload, vf, 4)) return Err(Error("truncated iinf box"));
    // Skips the version and flags, then the entry count, which is 2 bytes in version 0 and 4
    // later. The count isn't used: the entries are read as boxes up to the end of iinf.
    std::uint64_t start = iinf.payload + 4 + (vf[0] == 0 ? 2 : 4);
    if (start > iinf.end) return Err(Error("truncated iinf box"));
    auto entries = boxes(src, start, iinf.end);
    if (!entries) return Err(std::move(entries).error());
    for (const auto& e : *entries) {
        if (std::memcmp(e.type.data(), "infe", 4) != 0) continue;
        if (e.end - e.payload > 4096) return Err(Error("invalid infe box"));
        auto body = src.bytes_at(e.payload, static_cast<std::size_t>(e.end - e.payload));
        if (!body) return Err(Error("truncated infe box"));
        Cursor c(std::move(*body));
        std::uint64_t version, id, type;
        if (!c.take(1, version) || !c.skip(3)) return Err(Error("truncated infe box"));
        if (version < 2) continue;  // versions 0 and 1 carry no item type
        // The item id is 2 bytes in version 2 and 4 bytes after that. The 2 bytes skipped are the
        // protection index that stands before the type.
        if (!c.take(version == 2 ? 2 : 4, id) || !c.skip(2) || !c.take(4, type))
            return Err(Error("truncated infe box"));
        if (type == 0x45786966u) return static_cast<std::uint32_t>(id);  // "Exif"
    }
    return Err(Error("no EXIF data in HEIF"));
}

struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};
struct Location {
    std::uint64_t method = 0;
    std::uint64_t base = 0;
    std::vector<Extent> extents;
};

// Walks the location list up to the wanted item. Entries vary in length, so those before it must
// be stepped over field by field.
Result<Location, Error> item_location(ByteSource& src, const Box& iloc, std::uint32_t item) {
    if (iloc.end - iloc.payload > kMaxBlock) return Err(Error("invalid iloc box"));
    auto body = src.bytes_at(iloc.payload, static_cast<std::size_t>(iloc.end - iloc.payload));
    if (!body) return Err(Error("truncated iloc box"));
    Cursor c(std::move(*body));
    const Error truncated("truncated iloc box");
    std::uint64_t version, sizes, more, count;
    if (!c.take(1, version) || !c.skip(3)) return Err(truncated);
    if (version > 2) return Err(Error("unsupported iloc version " + std::to_string(version)));
    if (!c.take(1, sizes) || !c.take(1, more)) return Err(truncated);
    // Each half byte is a field width in bytes: 0x44 means 4-byte offsets and 4-byte lengths.
    std::size_t offset_size = sizes >> 4, length_size = sizes & 15, base_size = more >> 4;
    // Version 0 has no extent index, and its low half byte is reserved, so it must not be taken as
    // a width.
    std::size_t index_size = version >= 1 ? (more & 15) : 0;
    for (std::size_t s : {offset_size, length_size, base_size, index_size})
        if (s != 0 && s != 4 && s != 8) return Err(Error("invalid iloc field size"));
    if (!c.take(version < 2 ? 2 : 4, count)) return Err(truncated);
    const std::size_t per_extent = index_size + offset_size + length_size;
    for (std::uint64_t i = 0; i < count; ++i) {
        Location loc;
        std::uint64_t id, method_word = 0, data_ref, extents;
        if (!c.take(version < 2 ? 2 : 4, id)) return Err(truncated);
        if (version >= 1 && !c.take(2, method_word)) return Err(truncated);
        // Only the low 4 bits hold the construction method; the others are reserved. Version 0
        // lacks the word, so its method stays 0.
        loc.method = method_word & 15;
        if (!c.take(2, data_ref) || !c.take(base_size, loc.base) || !c.take(2, extents))
            return Err(truncated);
        if (id != item) {
            // Other items' extents are skipped unread: with fields of size 0 a few bytes can
            // claim 65,535 extents per item, and a list can hold thousands of items.
            if (!c.skip(per_extent * extents)) return Err(truncated);
            continue;
        }
        // An EXIF item is one extent in practice; thousands only multiply the bytes to gather.
        if (extents > kMaxExtents) return Err(Error("too many EXIF item extents"));
        for (std::uint64_t k = 0; k < extents; ++k) {
            // A field of width 0 takes no bytes and reads as 0. The index is read only to move
            // past it.
            Extent e;
            std::uint64_t index;
            if (!c.take(index_size, index) || !c.take(offset_size, e.offset) || !c.take(length_size, e.length))
                return Err(truncated);
            loc.extents.push_back(e);
        }
        // Index 0 means the data is in this file; any other value names an entry in the data
        // reference list.
        if (data_ref != 0) return Err(Error("EXIF item in another file"));
        return loc;
    }
    return Err(Error("EXIF item has no location"));
}

// Finds the Exif item's id in iinf, looks up its extents in iloc and joins them into one block.
Result<Bytes, Error> heif_block(ByteSource& src) {
    auto top = boxes(src, 0, src.size());
    if (!top) return Err(std::move(top).error());
    const Box* meta = find_box(*top, "meta");
    if (!meta) return Err(Error("no meta box in HEIF"));
    // Unlike a plain container box, meta begins with 4 bytes of version and flags, so its inner
    // boxes start after them.
    if (meta->end - meta->payload < 4) return Err(Error("truncated meta box"));
    auto inner = boxes(src, meta->payload + 4, meta->end);
    if (!inner) return Err(std::move(inner).error());
    const Box* iinf = find_box(*inner, "iinf");
    const Box* iloc = find_box(*inner, "iloc");
    if (!iinf || !iloc) return Err(Error("no EXIF data in HEIF"));
    auto id = exif_item_id(src, *iinf);
    if (!id) return Err(std::move(id).error());
    auto loc = item_location(src, *iloc, *id);
    if (!loc) return Err(std::move(loc).error());

    // Extents address the file (method 0) or the idat payload (method 1).
    std::uint64_t area_start = 0, area_size = src.size();
    if (loc->method == 1) {
        const Box* idat = find_box(*inner, "idat");
        if (!idat) return Err(Error("EXIF item refers to a missing idat box"));
        area_start = idat->payload;
        area_size = idat->end - idat->payload;
    } else if (loc->method != 0) {
        return Err(Error("unsupported iloc construction method"));
    }
    if (loc->extents.empty()) return Err(Error("EXIF item has no data"));
    Bytes item;
    for (const auto& e : loc->extents) {
        std::uint64_t rel = loc->base + e.offset;
        // The first test catches a sum that wrapped around 64 bits. The second keeps area_size -
        // rel below from going negative.
        if (rel < loc->base || rel > area_size) return Err(Error("EXIF item out of range"));
        // A length of 0 stands for the rest of the area: at 100 in an area of 500 it is 400 bytes.
        std::uint64_t len = e.length == 0 ? area_size - rel : e.length;
        // The limit applies to the joined item, so many extents pointing at the same bytes can't
        // exceed it together.
        if (len > area_size - rel || item.size() + len > kMaxBlock) return Err(Error("EXIF item out of range"));
        auto part = src.bytes_at(area_start + rel, static_cast<std::size_t>(len));
        if (!part) return Err(std::move(part).error());
        item.insert(item.end(), part->begin(), part->end());
    }
    // The item starts with the offset of the TIFF header after these 4 bytes.
    if (item.size() < 4) return Err(Error("EXIF item too short"));
    std::uint64_t skip = be32(item.data());
    if (skip > item.size() - 4) return Err(Error("EXIF item header offset out of range"));
    // With an offset of 6, as when "Exif" and two zero bytes come first, the TIFF header is at
    // byte 10 of the item. Offsets inside the block count from that header, so it must be the
    // first byte returned.
    return Bytes(item.begin() + 4 + static_cast<std::ptrdiff_t>(skip), item.end());
}

// Passes a finder's error on unchanged, so its message about the container reaches the caller.
Result<std::vector<Field>, Error> parse_block(Result<Bytes, Error> block, Mode mode) {
    if (!block) return Err(std::move(block).error());
    MemorySource src(*block);
    auto r = walk_tiff(src, mode);
    if (!r) return Err(std::move(r).error());
    return std::move(r->fields);
}

Result<std::vector<Field>, Error> read_as(ByteSource& src, Mode mode) {
    std::uint8_t head[12] = {};
    // A file may be shorter than 12 bytes, so each signature test first checks that enough bytes
    // were read.
    std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(src.size(), 12));
    if (have > 0 && !src.read_at(0, head, have)) return Err(Error("unreadable file"));
    if (have >= 4 && is_tiff_header(head)) {
        auto r = walk_tiff(src, mode);
        if (!r) return Err(std::move(r).error());
        return std::move(r->fields);
    }
    if (have >= 2 && head[0] == 0xFF && head[1] == 0xD8) return parse_block(jpeg_block(src), mode);
    if (have >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return parse_block(png_block(src), mode);
    if (have >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0)
        return parse_block(webp_block(src), mode);
    if (is_heif(src)) return parse_block(heif_block(src), mode);
    return Err(Error("unknown image format"));
}

}  // namespace

Result<std::vector<Field>, Error> read_container(ByteSource& src) { return read_as(src, Mode::Strict); }

Result<std::vector<Field>, Error> read_container(std::span<const std::uint8_t> bytes) {
    MemorySource src(bytes);
    return read_container(src);
}

// Tolerance applies to the TIFF walk alone. A damaged container or a missing block is an error
// here too.
Result<std::vector<Field>, Error> read_container_tolerant(ByteSource& src) { return read_as(src, Mode::Tolerant); }

Result<std::vector<Field>, Error> read_container_tolerant(std::span<const std::uint8_t> bytes) {
    MemorySource src(bytes);
    return read_container_tolerant(src);
}

}  // namespace vedeve::exif
