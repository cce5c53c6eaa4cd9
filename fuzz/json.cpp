// The strict JSON reader: any text either reads or fails with an error, and what it reads writes
// back to a text that reads as the same value.
#include "common.hpp"
#include "util/json.hpp"

namespace json = vedeve::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = json::parse_strict(fuzz::text_of(data, size));
    if (!parsed) return 0;
    auto again = json::parse_strict(json::write(*parsed));
    if (!again) fuzz::broken("written JSON does not read back");
    if (*again != *parsed) fuzz::broken("written JSON reads back as another value");
    return 0;
}
