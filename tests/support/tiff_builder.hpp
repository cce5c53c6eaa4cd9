// Builds small TIFF/EXIF structures byte by byte for reader tests: IFD0 (with an automatic
// Exif pointer when Exif entries are given), the Exif sub-IFD and IFD1, in either byte order,
// entries in the order given. Also wraps a TIFF block as a minimal JPEG APP1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vedeve::testkit {

struct TiffEntry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::vector<std::uint32_t> values;  // one per element (rationals: num, den pairs)
    std::string text;                   // ASCII and UNDEFINED payload
};

inline TiffEntry t_ascii(std::uint16_t tag, const std::string& text) {
    return {tag, 2, static_cast<std::uint32_t>(text.size() + 1), {}, text + std::string(1, '\0')};
}
inline TiffEntry t_raw_ascii(std::uint16_t tag, const std::string& bytes) {
    return {tag, 2, static_cast<std::uint32_t>(bytes.size()), {}, bytes};
}
inline TiffEntry t_short(std::uint16_t tag, std::uint32_t v) { return {tag, 3, 1, {v}, {}}; }
inline TiffEntry t_long(std::uint16_t tag, std::uint32_t v) { return {tag, 4, 1, {v}, {}}; }
inline TiffEntry t_byte(std::uint16_t tag, std::uint32_t v) { return {tag, 1, 1, {v}, {}}; }
inline TiffEntry t_rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den, bool is_signed = false) {
    return {tag, static_cast<std::uint16_t>(is_signed ? 10 : 5), 1, {num, den}, {}};
}

class TiffBuilder {
public:
    explicit TiffBuilder(bool big_endian = false) : big_(big_endian) {}

    std::string build(const std::vector<TiffEntry>& ifd0, const std::vector<TiffEntry>& exif = {},
                      const std::vector<TiffEntry>& ifd1 = {}) {
        out_.clear();
        out_ += big_ ? "MM" : "II";
        put16(42);
        put32(8);
        std::vector<TiffEntry> first = ifd0;
        std::size_t exif_ptr_index = first.size();
        if (!exif.empty()) first.push_back({0x8769, 4, 1, {0}, {}});
        std::size_t ifd0_at = out_.size();
        std::size_t ifd0_next = write_ifd(first);
        if (!exif.empty()) {
            std::size_t at = out_.size();
            write_ifd(exif);
            patch32(ifd0_at + 2 + exif_ptr_index * 12 + 8, static_cast<std::uint32_t>(at));
        }
        if (!ifd1.empty()) {
            std::size_t at = out_.size();
            write_ifd(ifd1);
            patch32(ifd0_next, static_cast<std::uint32_t>(at));
        }
        return out_;
    }

private:
    void put16(std::uint32_t v) {
        if (big_) { out_ += char(v >> 8); out_ += char(v); }
        else { out_ += char(v); out_ += char(v >> 8); }
    }
    void put32(std::uint32_t v) {
        if (big_) { put16(v >> 16); put16(v & 0xFFFF); }
        else { put16(v & 0xFFFF); put16(v >> 16); }
    }
    void patch32(std::size_t at, std::uint32_t v) {
        std::string saved = std::move(out_);
        out_.clear();
        put32(v);
        saved.replace(at, 4, out_);
        out_ = std::move(saved);
    }
    std::string payload(const TiffEntry& e) {
        if (e.type == 2 || e.type == 7) return e.text;
        std::string keep = std::move(out_);
        out_.clear();
        for (auto v : e.values) {
            if (e.type == 1) out_ += char(v);
            else if (e.type == 3) put16(v);
            else put32(v);
        }
        std::string p = std::move(out_);
        out_ = std::move(keep);
        return p;
    }
    // Writes the directory and then the data of its large values; the next link is 0. Gives the
    // position of the next link.
    std::size_t write_ifd(const std::vector<TiffEntry>& entries) {
        std::size_t at = out_.size();
        std::size_t data_at = at + 2 + entries.size() * 12 + 4;
        std::string data;
        put16(static_cast<std::uint32_t>(entries.size()));
        for (const auto& e : entries) {
            put16(e.tag);
            put16(e.type);
            put32(e.count);
            std::string p = payload(e);
            if (p.size() <= 4) {
                p.resize(4, '\0');
                out_ += p;
            } else {
                put32(static_cast<std::uint32_t>(data_at + data.size()));
                data += p;
                if (data.size() % 2) data += '\0';
            }
        }
        std::size_t next_at = out_.size();
        put32(0);
        out_ += data;
        return next_at;
    }

    bool big_;
    std::string out_;
};

// A minimal JPEG (SOI, APP1 "Exif", EOI) around a TIFF block; enough for the EXIF reader.
inline std::string jpeg_with_exif(const std::string& tiff) {
    std::string app1 = std::string("Exif\0\0", 6) + tiff;
    std::size_t len = app1.size() + 2;
    return std::string("\xFF\xD8\xFF\xE1", 4) + char(len >> 8) + char(len & 0xFF) + app1 + "\xFF\xD9";
}

}  // namespace vedeve::testkit
