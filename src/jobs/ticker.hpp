// The progress ticker of one launched job: on its own thread beside the job's runner, it samples
// the control's byte counters, smooths them into byte rates and emits the job's snapshot as
// "job-progress" at once, then every 0.4 s while the runner is alive, and once more after the
// runner has cleared the running flag; then it starts the queued jobs that can start now. Nothing
// cancels it. ByteRates is owned by one ticker and not thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "util/sync.hpp"

namespace vedeve::db {
class Store;
}
namespace vedeve::pipeline {
class Control;
}

namespace vedeve::jobs {

// The pause after each emit; the period is this plus the tick's own work.
inline constexpr std::chrono::milliseconds kTickPeriod{400};

// Byte rates from successive counter samples: the first interval's rates are taken as they are,
// later ones are smoothed as 0.3 × the new rate + 0.7 × the old one.
class ByteRates {
public:
    explicit ByteRates(util::Clock::time_point start) : at_(start) {}
    // Adds a sample (the copied bytes per destination, then the uploaded bytes) taken at `now`.
    void sample(const std::vector<std::uint64_t>& values, util::Clock::time_point now);
    // Per destination in order, then the upload rate; empty until two samples were taken.
    const std::vector<double>& rates() const { return smoothed_; }

private:
    std::vector<std::uint64_t> previous_;
    util::Clock::time_point at_;
    std::vector<double> smoothed_;
};

// The control's counters as one sample: each destination's copied bytes, then the uploaded bytes.
std::vector<std::uint64_t> sample_of(pipeline::Control& control);

// The ticker's whole life; returns once it has seen the running flag clear and started the
// queued jobs.
void run_ticker(const app::AppHandle& app, const std::shared_ptr<pipeline::Control>& control,
                const std::shared_ptr<db::Store>& store, const std::string& job_id);

}  // namespace vedeve::jobs
