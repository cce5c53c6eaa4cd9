// The cloud destination text: any text names a target or a local folder, and a target's own text
// names the same target again.
#include "cloud/target.hpp"
#include "common.hpp"

using vedeve::cloud::CloudTarget;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto target = CloudTarget::parse(fuzz::text_of(data, size));
    if (!target) return 0;
    auto again = CloudTarget::parse(target->text());
    if (!again) fuzz::broken("a target's text names no target");
    if (again->provider != target->provider || again->folder != target->folder || again->label != target->label)
        fuzz::broken("a target's text names another target");
    return 0;
}
