// The body of "start_job": every check of the request, then the read of the source, the RAW
// originals checks, the folder layout, the file list with its target names, the job's record,
// and its launch or its place in the queue behind a busy source. Nothing is recorded or written
// before every check passed; a job whose launch fails is deleted again. Runs on the command's
// task; the file-system and network work goes to the blocking pool.
#pragma once

#include <string>

#include "app/app.hpp"
#include "error/error.hpp"
#include "jobs/request.hpp"

namespace vedeve::app {
struct AppState;
}

namespace vedeve::jobs {

// The new job's id (32 lower-case hex digits), or the first refusal or failure.
Result<std::string> start_job(const app::AppHandle& app, app::AppState& state, StartJob request);

}  // namespace vedeve::jobs
