// The job queue: ids of stored jobs ("queued") that wait behind a busy source, in AppState under
// the lock "queued", in memory only. `start_queued` takes every waiting job whose source is free
// now out of the queue and launches each from a queue launcher task of its own; a launch that
// loses the race for a source puts its job back at the end and tries again. Safe from any thread;
// lock order "queued" before "active" before the store's; nothing here takes "queued" while
// holding "active".
#pragma once

#include <string>

#include "app/app.hpp"

namespace vedeve::app {
struct AppState;
}

namespace vedeve::jobs {

// Adds the id at the end of the queue (an id may appear twice).
void append(app::AppState& state, const std::string& job_id);

// Starts the waiting jobs that can start now, each on a task of its own; returns at once.
void start_queued(const app::AppHandle& app);

// One waiting job's launch, on the caller's thread: a gallery job first asks the service for the
// account's plan; a job no longer stored "queued" (stopped or discarded meanwhile) is left alone.
// A busy source sends the job back to the queue; a job already running counts as launched; any
// other failure stores "stopped" and emits the job's progress and a "job-error".
void launch_queued(const app::AppHandle& app, const std::string& job_id);

}  // namespace vedeve::jobs
