// The EXIF Orientation (tag 274) of a photo held in memory, as stored: the container's own EXIF
// block when the reader recognises it, otherwise the first embedded TIFF block (within 256 KiB)
// that carries one. A RAW's own value therefore wins over its embedded JPEG's. Stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vedeve::media {

// The raw Orientation value of IFD0 (1 to 8 normally; other values below 256 pass through).
std::optional<std::uint8_t> container_orientation_value(std::span<const std::uint8_t> bytes);

}  // namespace vedeve::media
