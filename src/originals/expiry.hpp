// The expiry of an upload session's part URLs, as the gallery service sends it (RFC 3339).
// Untrusted text: anything that doesn't read as such a time never counts as expired. Pure.
#pragma once

#include <cstdint>
#include <string_view>

namespace vedeve::originals {

// Whether the time has come: not after `now` (Unix seconds), with no margin.
bool expired(std::string_view expires_at, std::int64_t now);

}  // namespace vedeve::originals
