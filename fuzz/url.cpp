// The URL parser: any text parses or fails, and a parsed URL's written form parses to itself.
#include "common.hpp"
#include "util/url.hpp"

using vedeve::util::Url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto url = Url::parse(fuzz::text_of(data, size));
    if (!url) return 0;
    std::string href = url->href();
    (void)url->pathname();
    (void)url->effective_port();
    auto again = Url::parse(href);
    if (!again) fuzz::broken("a written URL does not parse");
    if (again->href() != href) fuzz::broken("a written URL parses to another URL");
    if (url->special() && !url->same_origin(*again) && (url->scheme == "http" || url->scheme == "https"))
        fuzz::broken("a written URL has another origin");
    return 0;
}
