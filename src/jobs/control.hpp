// The commands that steer one job: pause and resume a live runner, stop a running or queued job,
// and ask for another pass over the failed stages, starting a new runner when none is alive.
// They act on the job's control in the active-job table, on the queue and on the stored status;
// a live status is written only while the job is still "running" or "paused", so a final status
// the runner wrote meanwhile stays. Safe from any thread; no lock is held while another is taken.
#pragma once

#include <string>

#include "app/app.hpp"
#include "error/error.hpp"
#include "util/result.hpp"

namespace vedeve::app {
struct AppState;
}

namespace vedeve::jobs {

inline constexpr const char* kNotRunning = "Job is not running";
inline constexpr const char* kJustFinishing = "The job is just finishing. Try again in a moment.";

// Holds the job's workers at their next checkpoint and stores "paused". Refuses a job without a
// live runner.
Result<void> pause_job(app::AppState& state, const std::string& job_id);

// A queued job leaves the queue and is stored "stopped" at once, with one "job-progress"; a
// running job is asked to stop and its runner stores "stopped" when it ends.
Result<void> stop_job(const app::App& app, app::AppState& state, const std::string& job_id);

// Releases a paused live runner, or launches the job again when no runner is alive (waits on the
// gallery service for the account's plan).
Result<void> resume_job(const app::AppHandle& app, app::AppState& state, const std::string& job_id);

// Asks a live runner for one more pass, or resets the failed stages and launches the job again.
Result<void> retry_failed(const app::AppHandle& app, app::AppState& state, const std::string& job_id);

}  // namespace vedeve::jobs
