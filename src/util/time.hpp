// Time stamps. Every stored time is UTC in RFC 3339 with whole seconds and "Z".
#pragma once

#include <cstdint>
#include <string>

namespace vedeve::util {

// Current UTC time as "2024-05-01T10:20:30Z".
std::string now_rfc3339();
// Seconds since the Unix epoch as the same form.
std::string rfc3339_utc(std::int64_t unix_seconds);
// Current Unix time in whole seconds.
std::int64_t unix_now();

}  // namespace vedeve::util
