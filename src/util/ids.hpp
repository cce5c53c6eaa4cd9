// Random identifiers and tokens from libsodium. Safe from any thread.
#pragma once

#include <string>

namespace vedeve::util {

// A random version-4 UUID as 32 lower-case hex digits without dashes (job ids).
std::string new_uuid_hex();
// `n` random bytes as lower-case hex (tokens).
std::string random_hex(std::size_t n);
// `n` random ASCII letters and digits (temporary file names).
std::string random_alphanumeric(std::size_t n);

}  // namespace vedeve::util
