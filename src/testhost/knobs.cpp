#include "testhost/knobs.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "util/http.hpp"
#include "util/runtime.hpp"

namespace vedeve::testhost {

namespace {

constexpr const char* kTimeScale = "VUSK_VEDEVE_TEST_TIME_SCALE";
constexpr const char* kCaFile = "VUSK_VEDEVE_TEST_CA_FILE";
constexpr unsigned kMaxScale = 1'000'000;

}  // namespace

Result<unsigned, std::string> read_time_scale(const char* value) {
    if (!value) return 1u;
    unsigned scale = 0;
    const char* end = value + std::strlen(value);
    auto [ptr, ec] = std::from_chars(value, end, scale);
    if (ec != std::errc() || ptr != end || scale == 0 || scale > kMaxScale)
        return Err(std::string(kTimeScale) + " must be a whole number from 1 to " + std::to_string(kMaxScale) +
                   ", not \"" + value + "\"");
    return scale;
}

Result<void, std::string> apply_test_knobs() {
    unsigned scale = TRY(read_time_scale(std::getenv(kTimeScale)));
    if (const char* ca = std::getenv(kCaFile)) {
        if (auto trusted = http::set_extra_ca_file(ca); !trusted) return Err(std::string(kCaFile) + ": " + trusted.error());
    }
    util::set_time_scale(scale);
    return {};
}

}  // namespace vedeve::testhost
