/*
 * Reads the system clock and formats Unix seconds as UTC text; gmtime_r fills a local tm instead
 * of a shared static one, so concurrent calls do not collide.
 */
#include "util/time.hpp"

#include <chrono>
#include <ctime>

namespace vedeve::util {

std::int64_t unix_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string rfc3339_utc(std::int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string now_rfc3339() { return rfc3339_utc(unix_now()); }

}  // namespace vedeve::util
