// The bounds-checked TIFF-IFD walker: IFD0 and the following IFDs of the chain (IFD1 is the
// thumbnail), with the Exif, GPS and Interop sub-IFDs. Every offset and count is checked against
// the data before it is followed; loops and runaway chains are refused. Strict mode fails on the
// first fault; tolerant mode skips what it cannot read and lists the faults. Stateless.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "exif/field.hpp"
#include "exif/source.hpp"
#include "util/result.hpp"

namespace vedeve::exif {

enum class Mode { Strict, Tolerant };

struct Parsed {
    std::vector<Field> fields;   // in file order, directory by directory
    std::vector<Error> errors;   // tolerant mode only
};

// True when the 4 bytes at `p` are a TIFF header: "MM\0*" or "II*\0".
bool is_tiff_header(const std::uint8_t* p);

// Walks the TIFF structure whose header is at offset 0 of `src`. A bad header fails in both
// modes; tolerant mode fails for nothing else.
Result<Parsed, Error> walk_tiff(ByteSource& src, Mode mode);

// Strict parse of a buffer that starts with a TIFF header.
Result<std::vector<Field>, Error> parse_strict(std::span<const std::uint8_t> bytes);
// Tolerant parse of a buffer that starts with a TIFF header.
Result<Parsed, Error> parse_tolerant(std::span<const std::uint8_t> bytes);

}  // namespace vedeve::exif
