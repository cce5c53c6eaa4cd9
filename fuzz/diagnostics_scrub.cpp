// The path and secret scrub of diagnostics over any text: it ends, leaves no listed folder in the report, and
// a file name it shows is valid UTF-8.
#include <string>
#include <vector>

#include "common.hpp"
#include "support/scrub.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::text_of(data, size);
    static const auto list = vedeve::support::replacements("/media/ann/CARD", {"/srv/backup", "cloud:dropbox:/Shoots"},
                                                           std::string("/home/ann"));
    const auto out = vedeve::support::scrub(text, list);
    for (const auto& r : list)
        if (out.find(r.needle) != std::string::npos) fuzz::broken("a listed folder is left in the text");
    const auto name = vedeve::support::file_name_of(text);
    if (vedeve::util::lossy_utf8(name) != name) fuzz::broken("a file name is not valid UTF-8");
    return 0;
}
