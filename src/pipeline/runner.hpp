// The job runner: carries one launched job from "running" through its passes to its final status
// and active time, then hands a finished AI-cull job to the hand-off sort. A run of a job with a
// gallery reports its upload counts to the gallery service while it runs, and once more at its
// end. `run_job_task` is what the launch starts on a thread of its own; it reports an error that
// ended the run as "job-error".
// The status rules `finished_status` and `selects_owed` are shared with the video follower, the
// selects mirror and the progress snapshot. All run on their caller's thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/records.hpp"
#include "error/error.hpp"
#include "pipeline/control.hpp"
#include "pipeline/env.hpp"
#include "util/result.hpp"

namespace vedeve::app {
class App;
}
namespace vedeve::db {
class Store;
}

namespace vedeve::pipeline {

// Runs passes until none is asked for and writes "complete", "attention" or "stopped". On every
// way out, an exception included, the running flag is cleared and the job is left "stopped"
// unless its final status was written.
Result<void> run_job(const std::shared_ptr<const Env>& env, const std::shared_ptr<Control>& control,
                     const std::string& job_id);

// run_job, with an error that ended it (or a crash) emitted as "job-error" {jobId, message}.
void run_job_task(const app::App& app, const std::shared_ptr<const Env>& env,
                  const std::shared_ptr<Control>& control, const std::string& job_id);

// "complete" when every full destination is verified, every photo to publish is uploaded and
// every video to publish is ready or processing, and no selects are owed; else "attention".
Result<std::string> finished_status(db::Store& store, const std::string& job_id);

// A select-first job owes its selects until their copy was asked for and every "selects"
// destination holds all of them.
Result<bool> selects_owed(db::Store& store, const std::string& job_id,
                          const std::vector<db::DestinationProgress>& progress);

// The hand-off after an AI-cull run whose copies and cull are complete. Failures are dropped.
void sort_after_run(const Env& env, const std::string& job_id);

}  // namespace vedeve::pipeline
