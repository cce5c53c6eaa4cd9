// The counts behind "cull-progress": of a job's photos in the cull, how many are analysed and how
// many judged. One statement on the store's connection under the store lock; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "util/result.hpp"

namespace vedeve::db {

class Store;

// (photos whose cull_status is "done", photos whose judge_status is "done") among the job's files
// whose cull_status is not "n/a"; (0, 0) for a job without such files.
Result<std::pair<std::int64_t, std::int64_t>> cull_progress_counts(Store& store, std::string_view job_id);

}  // namespace vedeve::db
