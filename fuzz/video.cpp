// The video creation-time reader: the box walk over a file of any bytes.
#include "capture/video.hpp"
#include "common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::MemoryFile file;
    file.hold(data, size);
    (void)vedeve::capture::video_creation_time(file.path());
    return 0;
}
