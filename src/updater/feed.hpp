// The update feed "latest.json", untrusted input read with the strict JSON reader (unknown keys
// skipped, duplicate keys and trailing text refused):
//   {"version":"0.2.8","notes":"…","pub_date":"…",
//    "platforms":{"linux-x86_64":{"url":"https://…","signature":"…","size":12345}}}
// "notes", "pub_date" and "size" (the package's length in bytes) may be missing or null;
// "signature" is the base64 of the package's whole minisign signature file, whose trusted comment
// names the version it was signed for. The feed itself is not signed, so its version must be a semantic
// version (it later names a folder). Stateless and safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "updater/version.hpp"
#include "util/result.hpp"
#include "util/url.hpp"

namespace vedeve::updater {

// An update that the feed offers: what download and install need.
struct Update {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    util::Url url;          // the package's download address (any scheme; the caller decides)
    std::string signature;  // the base64 of the package's minisign signature file
    std::optional<std::uint64_t> size;  // the package's length, when the feed gives it
};

// "linux-" followed by the architecture this program was built for ("linux-x86_64").
std::string platform_key();

// The update the feed offers to `platform`, or none when its version is not newer than `current`
// by precedence. Fails with a sentence on any fault of the feed.
Result<std::optional<Update>, std::string> read_feed(std::string_view text, std::string_view platform,
                                                     const Version& current);

}  // namespace vedeve::updater
