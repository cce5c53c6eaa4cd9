#include "capture/clock.hpp"

#include <ctime>

namespace vedeve::capture {

namespace {
// The calendar range dates are handled in: years -262144 to 262143.
constexpr std::int64_t kLatest = 8'210'298'412'799;
constexpr std::int64_t kEarliest = -8'334'632'937'600;
}  // namespace

std::int64_t local_wall_clock(std::int64_t unix_seconds) {
    if (unix_seconds > kLatest || unix_seconds < kEarliest) return unix_seconds;
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return unix_seconds;
    return unix_seconds + tm.tm_gmtoff;
}

}  // namespace vedeve::capture
