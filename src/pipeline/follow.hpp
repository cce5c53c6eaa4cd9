// One follow cycle of a job's videos that the gallery service is still processing: polls the
// service for each of them, records "ready" or "failed" as it learns them, slows down while
// nothing changes and gives up after a quiet limit. Used by the job's video follower
// (app/followers.hpp); runs on the follower's thread and blocks for the whole cycle.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "error/error.hpp"
#include "pipeline/control.hpp"
#include "pipeline/env.hpp"
#include "util/result.hpp"
#include "util/sync.hpp"

namespace vedeve::pipeline {

// The cycle's clock: a monotonic now and a plain sleep. Tests replace them to step through the
// pauses without waiting.
struct FollowClock {
    std::function<util::Clock::time_point()> now = [] { return util::Clock::now(); };
    std::function<void(util::Clock::duration)> sleep;  // empty: this thread sleeps
};

// The job's control while it runs (its "running" flag set), else none or a control that ended.
using ControlGetter = std::function<std::shared_ptr<Control>()>;
// Pushes a fresh progress snapshot of the job to the interface when the job no longer runs.
using Emitter = std::function<void()>;

// Follows the job's processing videos until none is left and the job no longer runs, until
// `limit` has passed without a change, or until the service answers that the token or a video is
// gone. The first pause is `env.poll_interval`; each poll that changes nothing makes the next one
// half as long again, up to 12 intervals; a change brings it back. While the job runs, an
// unreachable service sets its control's offline flag until the next answer (and always clears it
// at the end). When the job no longer runs, the job's final status follows the video outcomes.
// Fails only with a store error.
Result<void> follow_processing(const Env& env, const std::string& job_id, util::Clock::duration limit,
                               const ControlGetter& control_of, const Emitter& emit,
                               const FollowClock& clock = {});

}  // namespace vedeve::pipeline
