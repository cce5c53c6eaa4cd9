// The EXIF reader's field list: one typed value per TIFF directory entry, with its tag number,
// the tag context (which directory kind it came from) and the IFD number (0 primary image,
// 1 thumbnail). Plain values; safe to share read-only between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vedeve::exif {

// Which kind of directory a tag belongs to: tag numbers mean different things in each.
enum class Context { Tiff, Exif, Gps, Interop };

// TIFF field types, numbered as stored.
enum class Type : std::uint16_t {
    Byte = 1,
    Ascii = 2,
    Short = 3,
    Long = 4,
    Rational = 5,
    SByte = 6,
    Undefined = 7,
    SShort = 8,
    SLong = 9,
    SRational = 10,
    Float = 11,
    Double = 12,
};

struct URational {
    std::uint32_t num = 0;
    std::uint32_t den = 0;
};
struct SRational {
    std::int32_t num = 0;
    std::int32_t den = 0;
};

// The typed value of one field. A type the reader does not know keeps its number and no data.
struct Value {
    using Data = std::variant<std::monostate, std::vector<std::uint8_t>, std::vector<std::string>,
                              std::vector<std::uint16_t>, std::vector<std::uint32_t>,
                              std::vector<URational>, std::vector<std::int8_t>,
                              std::vector<std::int16_t>, std::vector<std::int32_t>,
                              std::vector<SRational>, std::vector<float>, std::vector<double>>;
    std::uint16_t type = 0;
    Data data;

    bool is(Type t) const { return type == static_cast<std::uint16_t>(t); }
    // The byte strings of an ASCII value (split at NULs), or null for any other type.
    const std::vector<std::string>* ascii() const;
    // The first element of a BYTE, SHORT or LONG value.
    std::optional<std::uint32_t> first_unsigned() const;
    // The first element of a RATIONAL or SRATIONAL value as (numerator, denominator).
    std::optional<std::pair<std::int64_t, std::int64_t>> first_rational() const;
};

struct Field {
    std::uint16_t tag = 0;
    Context context = Context::Tiff;
    std::uint16_t ifd = 0;
    Value value;
};

// The first field with this tag, context and IFD number, or null.
const Field* find(const std::vector<Field>& fields, std::uint16_t tag, Context context,
                  std::uint16_t ifd);

}  // namespace vedeve::exif
