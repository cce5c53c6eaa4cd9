/*
 * Walks the directories of a TIFF block and turns their entries into one flat list of typed
 * fields. The header sets the byte order on which all later number reads depend; the main chain is
 * then followed link by link, and pointer fields lead down into EXIF, GPS and interoperability
 * directories. For each entry the value bytes are located, read and decoded. Faults found after
 * the header go through one method that either stops the walk or records the message and lets it
 * continue, so strict and tolerant reading share the same path.
 */
#include "exif/tiff.hpp"

#include <cstring>
#include <set>

namespace vedeve::exif {

namespace {

constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kGpsPointer = 0x8825;
constexpr std::uint16_t kInteropPointer = 0xA005;
// Four-byte directory offsets, decoded like LONG, so a pointer field may carry either type.
constexpr std::uint16_t kTypeIfd = 13;
// Far beyond any real file; keeps a crafted chain from running long.
constexpr std::size_t kMaxDirectories = 64;
// Caps one entry table at 4096 * 12 = 49152 bytes.
constexpr std::size_t kMaxEntriesPerDirectory = 4096;
// One value larger than this is refused rather than held in memory.
constexpr std::uint64_t kMaxValueBytes = 16u << 20;

// Bytes per element; 0 marks an unknown type, which entry() relies on to skip the value.
std::size_t unit_size(std::uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case kTypeIfd: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
    }
}

// A directory still to be walked. Sub-directories inherit the IFD number of their parent, so the
// EXIF directory under IFD0 also has number 0.
struct Dir {
    std::uint64_t offset;
    Context context;
    std::uint16_t ifd;
};

// Good for a single run: the results, visited offsets and directory count build up in the members,
// and run() moves the results out.
class Walker {
public:
    Walker(ByteSource& src, Mode mode) : src_(src), mode_(mode) {}

    Result<Parsed, Error> run() {
        std::uint8_t head[8];
        if (auto r = src_.read_at(0, head, 8); !r) return Err(Error("truncated TIFF header"));
        // Must be settled before the first u16 call, since the magic number itself is stored in
        // this order. Header faults fail in both modes.
        if (head[0] == 'I' && head[1] == 'I') big_ = false;
        else if (head[0] == 'M' && head[1] == 'M') big_ = true;
        else return Err(Error("invalid TIFF byte order"));
        if (u16(head + 2) != 42) return Err(Error("invalid TIFF magic number"));
        std::uint64_t next = u32(head + 4);
        std::uint16_t ifd = 0;
        // The main chain: IFD0, IFD1, ... Each directory's sub-IFDs are walked before the next.
        while (next != 0) {
            if (ifd >= kMaxDirectories) {
                if (!fault("too many IFDs")) return Err(std::move(error_));
                break;
            }
            auto r = directory({next, Context::Tiff, ifd});
            // The error inside r is only a flag; the message was left in error_ by fault().
            if (!r) return Err(std::move(error_));
            // After a fault that costs the whole directory in tolerant mode this is 0, which ends
            // the chain and keeps the fields gathered so far.
            next = *r;
            ++ifd;
        }
        return std::move(out_);
    }

private:
    std::uint16_t u16(const std::uint8_t* p) const {
        return big_ ? std::uint16_t(p[0] << 8 | p[1]) : std::uint16_t(p[1] << 8 | p[0]);
    }
    std::uint32_t u32(const std::uint8_t* p) const {
        // Each byte is widened before shifting, because a promoted int could not hold a top byte
        // of 0x80 or more shifted by 24.
        return big_ ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
                    : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
    std::uint64_t u64(const std::uint8_t* p) const {
        std::uint64_t a = u32(p), b = u32(p + 4);
        // The byte order also decides which 32-bit half comes first.
        return big_ ? (a << 32 | b) : (b << 32 | a);
    }

    // Records a fault; false when the walk must stop (strict mode).
    bool fault(Error e) {
        if (mode_ == Mode::Strict) {
            error_ = std::move(e);
            return false;
        }
        // The caller carries on after this, so it must itself skip whatever could not be read.
        out_.errors.push_back(std::move(e));
        return true;
    }

    // Walks one directory and its sub-IFDs. Gives the next-IFD offset (0 for none); an error
    // only in strict mode.
    Result<std::uint64_t, bool> directory(const Dir& d) {
        // Sub-directories count towards the same limit as the main chain, so the 65th directory of
        // either kind is refused.
        if (++directories_ > kMaxDirectories) {
            if (!fault("too many IFDs")) return Err(false);
            return std::uint64_t{0};
        }
        // Keyed on the offset alone: a directory reached a second time, by a link or by a pointer,
        // is reported and not walked again.
        if (!visited_.insert(d.offset).second) {
            if (!fault("IFD loop at offset " + std::to_string(d.offset))) return Err(false);
            return std::uint64_t{0};
        }
        std::uint8_t cnt[2];
        if (!src_.holds(d.offset, 2) || !src_.read_at(d.offset, cnt, 2)) {
            if (!fault("IFD offset out of range")) return Err(false);
            return std::uint64_t{0};
        }
        std::uint16_t count = u16(cnt);
        if (count > kMaxEntriesPerDirectory) {
            if (!fault("too many IFD entries")) return Err(false);
            return std::uint64_t{0};
        }
        // Offsets come from 32-bit fields, so these 64-bit sums cannot wrap.
        std::uint64_t table = d.offset + 2;
        std::uint64_t table_len = std::uint64_t(count) * 12;
        // The table is read in one piece; if its end is missing, none of its entries are used.
        auto entries = src_.bytes_at(table, static_cast<std::size_t>(table_len));
        if (!entries) {
            if (!fault("truncated IFD")) return Err(false);
            return std::uint64_t{0};
        }
        // Collected now and walked after the loop, so this directory's fields come before those of
        // its children in the list.
        std::vector<Dir> subs;
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::uint8_t* e = entries->data() + std::size_t(i) * 12;
            auto field = entry(e, table + std::uint64_t(i) * 12, d);
            if (!field) {
                if (!fault(std::move(field).error())) return Err(false);
                continue;
            }
            if (auto sub = sub_ifd(*field, d)) {
                // The outer optional says the field is a pointer, the inner one that it is usable.
                // In tolerant mode a malformed pointer is still kept as a field.
                if (!sub->has_value()) {
                    if (!fault("invalid sub-IFD pointer")) return Err(false);
                } else {
                    subs.push_back(**sub);
                }
            }
            // Moves the field away, so it has to follow the sub_ifd call that reads it.
            out_.fields.push_back(std::move(*field));
        }
        // Recursion stays shallow: main to EXIF to interoperability is the deepest path sub_ifd
        // allows.
        for (const auto& s : subs) {
            auto r = directory(s);
            if (!r) return r;
        }
        std::uint8_t nx[4];
        // The link follows the last entry: a directory at offset 8 with 10 entries has its table
        // at 10 and its link at 130.
        std::uint64_t next_at = table + table_len;
        if (!src_.holds(next_at, 4) || !src_.read_at(next_at, nx, 4)) {
            // A sub-IFD needs no next link; a main directory's missing link ends the chain.
            if (d.context == Context::Tiff && !fault("truncated IFD")) return Err(false);
            return std::uint64_t{0};
        }
        return d.context == Context::Tiff ? std::uint64_t{u32(nx)} : std::uint64_t{0};
    }

    // The sub-directory a pointer field leads to: none when the field is no pointer, an empty
    // optional when the pointer is malformed.
    std::optional<std::optional<Dir>> sub_ifd(const Field& f, const Dir& d) const {
        Context ctx;
        if (d.context == Context::Tiff && f.tag == kExifPointer) ctx = Context::Exif;
        else if (d.context == Context::Tiff && f.tag == kGpsPointer) ctx = Context::Gps;
        else if (d.context == Context::Exif && f.tag == kInteropPointer) ctx = Context::Interop;
        else return std::nullopt;
        // Only 32-bit values qualify, so a pointer stored as SHORT is malformed, as is one that is
        // empty or 0. Further elements are ignored.
        auto* v = std::get_if<std::vector<std::uint32_t>>(&f.value.data);
        if (!v || v->empty() || (*v)[0] == 0) return std::optional<Dir>{};
        return std::optional<Dir>{Dir{(*v)[0], ctx, d.ifd}};
    }

    // Decodes one 12-byte entry: tag, type, count, then four bytes holding the value or its
    // offset. The entry's own position, at, is needed to read values stored inline.
    Result<Field, Error> entry(const std::uint8_t* e, std::uint64_t at, const Dir& d) {
        Field f;
        f.tag = u16(e);
        f.context = d.context;
        f.ifd = d.ifd;
        f.value.type = u16(e + 2);
        std::uint32_t count = u32(e + 4);
        std::size_t unit = unit_size(f.value.type);
        if (unit == 0) return f;  // unknown type: kept without data, as TIFF readers must
        // The 64-bit product cannot overflow, even for the largest count times 8, so the size
        // limit below sees the true total.
        std::uint64_t total = std::uint64_t(count) * unit;
        if (total > kMaxValueBytes) return Err(Error("field value too large"));
        // Up to four bytes sit in the entry itself: two SHORTs are read from at + 8, while three
        // take 6 bytes and are read from the stored offset.
        std::uint64_t where = total <= 4 ? at + 8 : std::uint64_t{u32(e + 8)};
        auto raw = src_.bytes_at(where, static_cast<std::size_t>(total));
        if (!raw) return Err(Error("field value offset out of range"));
        decode(f.value, *raw, count);
        return f;
    }

    // Relies on raw holding exactly count times the unit size, as entry() read it. A count of 0
    // gives an empty vector and p is never dereferenced.
    void decode(Value& v, const std::vector<std::uint8_t>& raw, std::uint32_t count) const {
        const std::uint8_t* p = raw.data();
        switch (v.type) {
            case 1: case 7: v.data = raw; break;
            case 2: {
                std::vector<std::string> parts;
                std::string cur;
                for (std::uint8_t b : raw) {
                    if (b == 0) {
                        // Every NUL closes a string, even an empty one: the bytes A, NUL, NUL give
                        // "A" and "".
                        parts.push_back(std::move(cur));
                        // Puts the moved-from string back into a known empty state before it is
                        // reused.
                        cur.clear();
                    } else {
                        cur.push_back(static_cast<char>(b));
                    }
                }
                // Keeps text that lacks its closing NUL.
                if (!cur.empty()) parts.push_back(std::move(cur));
                v.data = std::move(parts);
                break;
            }
            case 3: {
                std::vector<std::uint16_t> out(count);
                for (std::uint32_t i = 0; i < count; ++i) out[i] = u16(p + 2 * i);
                v.data = std::move(out);
                break;
            }
            case 4: case kTypeIfd: {
                std::vector<std::uint32_t> out(count);
                for (std::uint32_t i = 0; i < count; ++i) out[i] = u32(p + 4 * i);
                v.data = std::move(out);
                break;
            }
            case 5: {
                std::vector<URational> out(count);
                for (std::uint32_t i = 0; i < count; ++i) out[i] = {u32(p + 8 * i), u32(p + 8 * i + 4)};
                v.data = std::move(out);
                break;
            }
            case 6: {
                std::vector<std::int8_t> out(count);
                for (std::uint32_t i = 0; i < count; ++i) out[i] = static_cast<std::int8_t>(p[i]);
                v.data = std::move(out);
                break;
            }
            case 8: {
                std::vector<std::int16_t> out(count);
                // Assembled unsigned in the file's byte order, then reinterpreted: 0xFFFF becomes
                // -1.
                for (std::uint32_t i = 0; i < count; ++i) out[i] = static_cast<std::int16_t>(u16(p + 2 * i));
                v.data = std::move(out);
                break;
            }
            case 9: {
                std::vector<std::int32_t> out(count);
                for (std::uint32_t i = 0; i < count; ++i) out[i] = static_cast<std::int32_t>(u32(p + 4 * i));
                v.data = std::move(out);
                break;
            }
            case 10: {
                std::vector<SRational> out(count);
                for (std::uint32_t i = 0; i < count; ++i)
                    out[i] = {static_cast<std::int32_t>(u32(p + 8 * i)), static_cast<std::int32_t>(u32(p + 8 * i + 4))};
                v.data = std::move(out);
                break;
            }
            case 11: {
                std::vector<float> out(count);
                for (std::uint32_t i = 0; i < count; ++i) {
                    std::uint32_t bits = u32(p + 4 * i);
                    // Copies the bit pattern; a cast would convert the integer's numeric value
                    // instead.
                    std::memcpy(&out[i], &bits, 4);
                }
                v.data = std::move(out);
                break;
            }
            case 12: {
                std::vector<double> out(count);
                for (std::uint32_t i = 0; i < count; ++i) {
                    std::uint64_t bits = u64(p + 8 * i);
                    std::memcpy(&out[i], &bits, 8);
                }
                v.data = std::move(out);
                break;
            }
            default: break;
        }
    }

    // Held by reference, so the source must outlive the walk.
    ByteSource& src_;
    Mode mode_;
    bool big_ = false;
    Parsed out_;
    Error error_;
    std::set<std::uint64_t> visited_;
    std::size_t directories_ = 0;
};

}  // namespace

// Reads four bytes at p, which the caller must provide. The magic number has to match the byte
// order: MM with 00 2A, II with 2A 00.
bool is_tiff_header(const std::uint8_t* p) {
    return (p[0] == 0x4D && p[1] == 0x4D && p[2] == 0x00 && p[3] == 0x2A) ||
           (p[0] == 0x49 && p[1] == 0x49 && p[2] == 0x2A && p[3] == 0x00);
}

Result<Parsed, Error> walk_tiff(ByteSource& src, Mode mode) { return Walker(src, mode).run(); }

Result<std::vector<Field>, Error> parse_strict(std::span<const std::uint8_t> bytes) {
    MemorySource src(bytes);
    auto r = walk_tiff(src, Mode::Strict);
    if (!r) return Err(std::move(r).error());
    // The recorded error list can be dropped here, since in strict mode any fault has already made
    // the walk fail.
    return std::move(r->fields);
}

Result<Parsed, Error> parse_tolerant(std::span<const std::uint8_t> bytes) {
    MemorySource src(bytes);
    // Can still fail, but only on the 8-byte header; later faults are returned beside the fields.
    return walk_tiff(src, Mode::Tolerant);
}

}  // namespace vedeve::exif
