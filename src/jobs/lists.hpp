// The job questions of the interface and the tidying of the job list: one job's snapshot, the
// unfinished jobs, the job reading a source, and discarding an unfinished job. Each reads the
// active-job table and the queue under their own locks, one at a time, and never holds a lock
// across a store call. Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "db/records.hpp"
#include "error/error.hpp"
#include "pipeline/snapshot.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vedeve::app {
struct AppState;
}

namespace vedeve::jobs {

// The job's progress document, built on a blocking thread: the flags come from its control when
// the active-job table has one, every byte rate is 0. An unknown id fails with the store's
// not-found error; a crash of the build with "Snapshot crashed: {}". A job whose videos are still
// processing at the gallery service and that has no video follower gets one again.
Result<pipeline::Snapshot> job_snapshot(const app::AppHandle& app, app::AppState& state, const std::string& job_id);

// The stored unfinished jobs, newest first, without those open in this run (running or queued).
Result<std::vector<db::JobSummary>> unfinished_jobs(app::AppState& state);

// The running job that reads `source`, a folder inside it or a folder holding it.
struct BusyJob {
    std::string id;
    std::string name;  // the job name, else the gallery title, else the source label
};
json::Json to_json(const BusyJob& busy);
Result<std::optional<BusyJob>> busy_source(app::AppState& state, const std::string& source);

// Marks an unfinished job "discarded" and takes it out of the queue first, so that a discarded
// job never starts. Nothing is deleted. Refuses a job whose runner is alive.
Result<void> discard_job(app::AppState& state, const std::string& job_id);

}  // namespace vedeve::jobs
