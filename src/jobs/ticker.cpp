/*
 * Turns a running job's byte counters into smoothed rates and sends them out with its progress.
 * Each round of run_ticker takes a sample_of the control, feeds it to ByteRates and emits the
 * result; ByteRates carries the last counters and their time from round to round.
 */
#include "jobs/ticker.hpp"

#include <algorithm>
#include <thread>

#include "jobs/events.hpp"
#include "jobs/queue.hpp"
#include "pipeline/control.hpp"

namespace vedeve::jobs {

void ByteRates::sample(const std::vector<std::uint64_t>& values, util::Clock::time_point now) {
    // With no time gained since the last sample the rates stay as they are, but the sample still
    // becomes the new baseline.
    const double elapsed = now > at_ ? std::chrono::duration<double>(now - at_).count() : 0.0;
    if (!previous_.empty() && elapsed > 0) {
        const std::size_t m = std::min(previous_.size(), values.size());
        std::vector<double> instant(m);
        for (std::size_t i = 0; i < m; ++i) instant[i] = static_cast<double>(values[i] - previous_[i]) / elapsed;
        if (smoothed_.empty()) {
            smoothed_ = std::move(instant);
        } else {
            const std::size_t k = std::min(smoothed_.size(), m);
            smoothed_.resize(k);
            // Rates of 2,000,000 and then 1,000,000 bytes per second give 0.3 × 1,000,000 + 0.7 ×
            // 2,000,000 = 1,700,000.
            for (std::size_t i = 0; i < k; ++i) smoothed_[i] = 0.3 * instant[i] + 0.7 * smoothed_[i];
        }
    }
    previous_ = values;
    at_ = now;
}

std::vector<std::uint64_t> sample_of(pipeline::Control& control) {
    std::vector<std::uint64_t> values;
    values.reserve(control.destination_count() + 1);
    for (std::size_t i = 0; i < control.destination_count(); ++i)
        values.push_back(control.copied(i).load());
    values.push_back(control.uploaded.load());
    return values;
}

void run_ticker(const app::AppHandle& app, const std::shared_ptr<pipeline::Control>& control,
                const std::shared_ptr<db::Store>& store, const std::string& job_id) {
    ByteRates rates(util::Clock::now());
    for (;;) {
        // Read before the sampling: once the flag is seen clear, the last emit still carries
        // counters loaded after the runner cleared it.
        const bool running = control->running.load();
        rates.sample(sample_of(*control), util::Clock::now());
        emit_progress(*app, *store, job_id, control.get(), rates.rates());
        if (!running) break;
        std::this_thread::sleep_for(kTickPeriod);
    }
    start_queued(app);
}

}  // namespace vedeve::jobs
