// The embedded interface: every file of the interface's build output, Brotli-compressed at build
// time into a table keyed by its path with a leading "/" ("/index.html", "/assets/index-….js"),
// the security policy with one 'sha256-…' source per script asset, and the page-globals script
// that hosts inject into the page. Lookups are by exact key only. Read-only; thread-safe.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "util/result.hpp"

namespace vedeve::app::assets {

struct Asset {
    std::string_view key;
    std::span<const unsigned char> brotli;  // a raw Brotli stream of the file
    std::size_t plain_size;                 // the file's length
    std::string_view content_type;
};

// The entry whose key equals `key`, or null.
const Asset* find(std::string_view key);
std::span<const Asset> all();
// The file's bytes; fails when the stream does not inflate to exactly `plain_size` bytes.
Result<std::string> inflate(const Asset& asset);

// "'sha256-…'" for each script asset, in key order.
std::span<const std::string_view> script_hashes();
// The content security policy of the page, script hashes included.
std::string security_policy();

// The page-globals script (plain text), or empty when this build has none.
std::string_view page_globals();

}  // namespace vedeve::app::assets
