// A provider's answer to "who signed in": any bytes give a label of at most 120 characters of
// valid UTF-8, or none.
#include "cloud/connections.hpp"
#include "common.hpp"
#include "util/text.hpp"

using vedeve::cloud::Provider;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto body = fuzz::text_of(data, size);
    for (Provider p : {Provider::Dropbox, Provider::Box, Provider::GoogleDrive}) {
        auto label = vedeve::cloud::connections::label_from(p, body);
        if (!label) continue;
        if (vedeve::util::lossy_utf8(*label) != *label) fuzz::broken("a label is not valid UTF-8");
        if (vedeve::util::first_chars(*label, 120) != *label) fuzz::broken("a label is longer than 120 characters");
    }
    return 0;
}
