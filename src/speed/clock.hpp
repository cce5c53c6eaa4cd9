// The monotonic clock that times every speed measurement, as a seam (a test gives a clock that
// stands still or advances on its own schedule), and the rate arithmetic shared by the storage and
// network tests. The measurement windows here are bounds of a measurement, not waits: they are
// never shortened by the test host's time scale. Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace vedeve::speed {

using SteadyClock = std::chrono::steady_clock;
// Reads the clock; `steady_clock::now` unless a test replaces it.
using Now = std::function<SteadyClock::time_point()>;

inline Now steady_now() { return [] { return SteadyClock::now(); }; }

// Seconds between two readings, never below 0.001 (a rate over no time at all is not a number
// worth showing).
inline double elapsed_seconds(SteadyClock::time_point start, SteadyClock::time_point end) {
    const double s = std::chrono::duration<double>(end - start).count();
    return s < 0.001 ? 0.001 : s;
}

// Whether at least `whole` seconds have passed between the readings, counted in whole seconds.
inline bool whole_seconds_passed(SteadyClock::time_point start, SteadyClock::time_point now,
                                 std::chrono::seconds whole) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - start) >= whole;
}

// Megabytes (1,000,000 bytes) per second.
inline double storage_rate(std::uint64_t bytes, double seconds) {
    return static_cast<double>(bytes) / seconds / 1'000'000.0;
}

// Megabits (1,000,000 bits) per second.
inline double network_rate(std::uint64_t bytes, double seconds) {
    return static_cast<double>(bytes) * 8.0 / seconds / 1'000'000.0;
}

}  // namespace vedeve::speed
