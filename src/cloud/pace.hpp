// cloud::Pace: how a long upload asks its job whether to go on and waits between retries. The
// job's pipeline::Control implements it; tests may give their own. Implementations are called
// from several threads at once.
#pragma once

#include <chrono>

namespace vedeve::cloud {

class Pace {
public:
    virtual ~Pace() = default;
    // Waits while the job is paused; false once it is stopped.
    virtual bool checkpoint() = 0;
    // Waits `period`, or less when the job is woken (resumed, stopped, a pass error).
    virtual void sleep(std::chrono::steady_clock::duration period) = 0;
};

}  // namespace vedeve::cloud
