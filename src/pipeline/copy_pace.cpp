/*
 * With a cap set, a call reserves the time its bytes take at that rate, behind the time already
 * reserved, and sleeps until it has passed.
 */
#include "pipeline/copy_pace.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace vedeve::pipeline {

namespace {

std::atomic<std::uint64_t> g_copy_rate_cap{0};

}  // namespace

void set_copy_rate_cap(std::uint64_t bytes_per_second) { g_copy_rate_cap = bytes_per_second; }
std::uint64_t copy_rate_cap() { return g_copy_rate_cap.load(); }

void CopyPace::after(std::uint64_t bytes, Control& control) {
    if (rate_ == 0) return;
    using namespace std::chrono;
    const auto cost = duration_cast<util::Clock::duration>(duration<double>(static_cast<double>(bytes) / rate_));
    // With a cap of 1000, 500 bytes add 0.5 s to the later of `due_` and now.
    due_ = std::max(due_, util::Clock::now()) + cost;
    for (auto now = util::Clock::now(); now < due_ && !control.stopped; now = util::Clock::now())
        control.sleep(due_ - now);
}

}  // namespace vedeve::pipeline
