// Finds the EXIF block of an image file and parses it strictly: TIFF (and TIFF-based RAW) from
// offset 0, JPEG APP1 "Exif", PNG eXIf, the WebP "EXIF" chunk, and the Exif item of HEIF/AVIF
// files (iinf/iloc versions 0 to 2, base offsets, idat, the 4-byte header offset). The container
// is recognised from the first bytes. Stateless.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "exif/field.hpp"
#include "exif/source.hpp"
#include "util/result.hpp"

namespace vedeve::exif {

// The EXIF fields of the image in `src`, or why there are none (an unknown container, no EXIF
// block, a malformed container or TIFF structure).
Result<std::vector<Field>, Error> read_container(ByteSource& src);
Result<std::vector<Field>, Error> read_container(std::span<const std::uint8_t> bytes);

// The same block read tolerantly: a fault in one directory (a broken thumbnail directory, an
// impossible interoperability count, a maker-note value past the block) costs only what cannot be
// read, and the other directories' fields remain. Fails only where no EXIF block is found or its
// TIFF header is bad. Cameras and photo software write such blocks while the date in them is fine.
Result<std::vector<Field>, Error> read_container_tolerant(ByteSource& src);
Result<std::vector<Field>, Error> read_container_tolerant(std::span<const std::uint8_t> bytes);

}  // namespace vedeve::exif
