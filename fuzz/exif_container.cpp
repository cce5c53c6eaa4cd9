// The container locators (TIFF-based RAW, JPEG, PNG, WebP, HEIF/AVIF) over a memory buffer as the
// orientation reader calls them, and over a file through the buffered file source as the
// capture-time reader does; both must agree, strictly and tolerantly. A strict reading that
// succeeds is also what the tolerant one gives.
#include "common.hpp"
#include "exif/container.hpp"
#include "media/orientation.hpp"

namespace exif = vedeve::exif;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    auto from_memory = exif::read_container(bytes);
    (void)vedeve::media::container_orientation_value(bytes);

    static fuzz::MemoryFile file;
    file.hold(data, size);
    exif::FileSource src(file.fd(), size);
    auto from_file = exif::read_container(src);
    if (from_memory.has_value() != from_file.has_value()) fuzz::broken("memory and file readings disagree");
    if (from_memory && from_memory->size() != from_file->size()) fuzz::broken("memory and file readings disagree");

    auto tolerant_memory = exif::read_container_tolerant(bytes);
    auto tolerant_file = exif::read_container_tolerant(src);
    if (tolerant_memory.has_value() != tolerant_file.has_value() ||
        (tolerant_memory && tolerant_memory->size() != tolerant_file->size()))
        fuzz::broken("tolerant memory and file readings disagree");
    if (from_memory && (!tolerant_memory || tolerant_memory->size() != from_memory->size()))
        fuzz::broken("a strict reading the tolerant one does not repeat");
    return 0;
}
