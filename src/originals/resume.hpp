// The resume of RAW-originals uploads at start-up: for every job whose originals mode is not
// "off", newest first, that is not paused, queued or running, its uploader is started again. A
// failed read skips the job, or everything when the job list cannot be read. Called once, by the
// launch task that waits 4 s after setup; blocking.
#pragma once

#include <functional>

#include "db/records.hpp"
#include "db/store.hpp"

namespace vedeve::originals {

// `start` is handed each job to resume (the application's spawn_originals).
void resume(db::Store& store, const std::function<void(const db::JobRow&)>& start);

}  // namespace vedeve::originals
