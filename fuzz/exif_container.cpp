// The container locators (TIFF-based RAW, JPEG, PNG, WebP, HEIF/AVIF) over a memory buffer as the
// orientation reader calls them, and over a file through the buffered file source as the
// capture-time reader does; both must agree.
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
    return 0;
}
