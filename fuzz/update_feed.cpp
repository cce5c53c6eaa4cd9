// The update feed: any text reads or fails, and an offered update is newer than the running
// version, with a semantic version that can never name another folder.
#include "common.hpp"
#include "updater/feed.hpp"

using namespace vedeve::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Version current = *Version::parse("0.2.7");
    auto got = read_feed(fuzz::text_of(data, size), "linux-x86_64", current);
    if (!got || !*got) return 0;
    const Update& u = **got;
    auto version = Version::parse(u.version);
    if (!version) fuzz::broken("an offered version does not parse");
    if (compare(*version, current) <= 0) fuzz::broken("an offered version is not newer");
    if (u.version.find('/') != std::string::npos || u.version.find("..") != std::string::npos)
        fuzz::broken("an offered version could name another folder");
    (void)u.url.href();
    return 0;
}
