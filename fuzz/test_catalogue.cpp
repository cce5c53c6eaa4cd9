// The test host's model catalogue file: any text is read without a crash or a leak.
#include "common.hpp"
#include "testhost/knobs.hpp"

using namespace vedeve;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)testhost::read_catalogue_text(fuzz::text_of(data, size));
    return 0;
}
