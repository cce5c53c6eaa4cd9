// The copy-rate cap: a bytes-per-second limit on each local copy worker, so that tests can watch
// a job long enough to pause, resume and stop it. The process-wide cap is 0 (no cap) unless the
// test host sets it before any job starts; the launch copies it into each job's Env. `CopyPace`
// belongs to one copy worker and is used from that worker's thread only.
#pragma once

#include <cstdint>

#include "pipeline/control.hpp"
#include "util/sync.hpp"

namespace vedeve::pipeline {

// The cap every job launched from now on gets; 0 means none.
void set_copy_rate_cap(std::uint64_t bytes_per_second);
std::uint64_t copy_rate_cap();

class CopyPace {
public:
    // `bytes_per_second` 0 never waits.
    explicit CopyPace(std::uint64_t bytes_per_second) : rate_(bytes_per_second) {}

    // Called as a copy of `bytes` is about to start: waits until they fit the rate. Time spent paused or
    // between files is not saved up for a later burst. The wait ends early once the job is
    // stopped; a pause or resume only re-arms it.
    void after(std::uint64_t bytes, Control& control);

private:
    std::uint64_t rate_;
    util::Clock::time_point due_{};
};

}  // namespace vedeve::pipeline
