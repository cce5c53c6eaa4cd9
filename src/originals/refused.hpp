// What a refusal of the gallery service does to a job's RAW originals in the job store: a plan
// refusal holds originals with the service's message and plan page, a refusal of the gallery or
// of the original fails the one original, and every other failure changes nothing (it may pass).
// Safe from any thread; each write takes the store's lock for itself.
#pragma once

#include <string_view>

#include "db/store.hpp"
#include "folio/originals.hpp"

namespace vedeve::originals {

// Records `error` for the original (job id, key). With `hold_all`, a plan refusal holds every
// original of the job still to upload ("pending" or "uploading"), not only this one. The job's
// own hold is never touched here.
Result<void> refused(db::Store& store, std::string_view job_id, std::string_view key,
                     const folio::OriginalError& error, bool hold_all);

}  // namespace vedeve::originals
