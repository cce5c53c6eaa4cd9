// Instants to local wall-clock time on the capture scale: the seconds plus the UTC offset the
// system's time zone has at that instant, daylight-saving time included. Reads the process time
// zone (TZ); safe from any thread.
#pragma once

#include <cstdint>

namespace vedeve::capture {

// Unchanged for an instant outside the calendar's range.
std::int64_t local_wall_clock(std::int64_t unix_seconds);

}  // namespace vedeve::capture
