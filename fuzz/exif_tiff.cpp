// The TIFF-IFD walker as the capture-time reader uses it: tolerant over the first 512 KiB of a
// TIFF-headed file, strict over the 256 KiB that the RAW scan reads.
#include <algorithm>

#include "common.hpp"
#include "exif/tiff.hpp"

namespace exif = vedeve::exif;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    if (auto parsed = exif::parse_tolerant(bytes.first(std::min<std::size_t>(size, 512 * 1024)))) {
        for (const auto& f : parsed->fields) (void)f.value.first_unsigned();
    }
    (void)exif::parse_strict(bytes.first(std::min<std::size_t>(size, 256 * 1024)));
    return 0;
}
