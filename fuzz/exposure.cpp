// The exposure facts reader: the EXIF container read and the scan for TIFF headers over a file of
// any bytes, as a JPEG and as a RAW file.
#include "capture/exposure.hpp"
#include "common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::MemoryFile file;
    file.hold(data, size);
    (void)vedeve::capture::exposure(file.path(), vedeve::media::Kind::Jpeg);
    (void)vedeve::capture::exposure(file.path(), vedeve::media::Kind::Raw);
    return 0;
}
