// The embedded-preview search over a RAW file's bytes: any range it gives lies inside the buffer and
// starts and ends with the JPEG markers.
#include <cstdlib>

#include "common.hpp"
#include "media/embedded_jpeg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    if (auto range = vedeve::media::find_embedded_jpeg(bytes)) {
        if (range->start + 4 > range->end || range->end > size) std::abort();
        if (data[range->start] != 0xFF || data[range->start + 1] != 0xD8) std::abort();
        if (data[range->end - 2] != 0xFF || data[range->end - 1] != 0xD9) std::abort();
    }
    return 0;
}
