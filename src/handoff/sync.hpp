// The hand-off sort of a finished AI-cull job: the working drive sorted into "Selects" and
// "Others". Blocking; run on a blocking thread.
#pragma once

#include <string>
#include <vector>

#include "db/records.hpp"
#include "error/error.hpp"
#include "pipeline/env.hpp"
#include "util/result.hpp"

namespace vedeve::handoff {

struct SyncOutcome {
    // The job has selects-only destinations that the selects mirror should fill now.
    bool mirror = false;
};

// Not part of this build: fails with "This isn't available in this build yet."
Result<SyncOutcome> sync(const pipeline::Env& env, const std::vector<std::string>& destinations,
                         const db::JobRow& job);
// Starts the job's "handoff mirror" thread, or marks a running one to run again.
void spawn_mirror(const pipeline::Env& env, const std::vector<std::string>& destinations, const db::JobRow& job);

}  // namespace vedeve::handoff
