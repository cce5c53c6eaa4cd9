// The digests kept beside a model over any text: it never crashes, every digest it yields is 64
// lower-case hex digits under a name given once, and what it writes back reads the same.
#include <set>

#include "common.hpp"
#include "models/digests.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vedeve;
    auto kept = models::read_kept_digests(fuzz::text_of(data, size));
    if (!kept) return 0;
    std::set<std::string> names;
    for (const auto& k : *kept) {
        if (!models::is_sha256_hex(k.sha256)) fuzz::broken("a kept digest that is not 64 lower-case hex digits");
        if (!names.insert(k.name).second) fuzz::broken("a name kept twice");
    }
    auto again = models::read_kept_digests(models::kept_digests_text(*kept));
    if (!again || *again != *kept) fuzz::broken("kept digests that do not read back the same");
    return 0;
}
