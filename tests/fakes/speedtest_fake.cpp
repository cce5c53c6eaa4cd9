/*
 * Serves the two speed-test routes: a hook works out each download's size from the raw query and
 * builds the whole body in memory, while uploads get a fixed empty 200 that needs no hook.
 */
#include "fakes/speedtest_fake.hpp"

#include <charconv>
#include <cstdint>
#include <string_view>

namespace vedeve::fakes {

namespace {

// Larger answers are refused rather than held in memory by a test process.
constexpr std::uint64_t kMaxDownBytes = 1ull << 30;

}  // namespace

Reply speedtest_down(const Request& request) {
    std::string_view query = request.query;
    constexpr std::string_view key = "bytes=";
    std::uint64_t bytes = 0;
    bool found = false;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        if (pair.substr(0, key.size()) == key) {
            const auto digits = pair.substr(key.size());
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bytes);
            // The last `bytes=` pair decides, so `bytes=5&bytes=x` is refused; `5x` stops short of
            // the end, and an empty or overflowing number sets `ec`. Zero passes and gives an
            // empty 200.
            found = ec == std::errc() && end == digits.data() + digits.size() && bytes <= kMaxDownBytes;
        }
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    if (!found) return Reply::text(400, "bytes must be a whole number up to 1 GiB\n");
    return Reply(200, std::string(bytes, '\0'), "application/octet-stream");
}

void install_speedtest(FakeService& service) {
    service.set_hook("GET", "/__down", speedtest_down);
    service.set_default("POST", "/__up", Reply::empty(200));
}

}  // namespace vedeve::fakes
