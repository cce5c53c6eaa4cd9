// The search indexer: a plain thread named "search-indexer", at background priority, that brings
// the rows of every indexed folder in step with the disk, embeds every pending photo and select,
// records the outcomes and publishes its progress as "search-status". It is started on demand and
// ends when no work is left; at most one thread runs the loop at a time, and requests that arrive
// meanwhile collapse into one more run (the service's `again`, `running` and `cancel` flags).
// Between items it waits while a copy job runs. `start_indexer` may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "search/search.hpp"

namespace vedeve::search {

// Starts a detached "search-indexer" thread and returns at once; `full` first clears the stored
// error of every photo and select so they are tried again. A thread that cannot start drops the
// request.
void start_indexer(app::AppHandle app, std::shared_ptr<Search> search, bool full);

// The indexer's waits and its look at copy jobs, replaced by tests so that they never wait in
// real time. Each field left empty keeps the real behaviour.
struct IndexerSeams {
    std::function<bool(app::App&)> job_running;  // real: jobs::job_running on the app's state
    std::function<void()> poll_pause;            // real: sleeps 0.5 s
    std::function<void()> between_sweep_reads;   // real: nothing; runs between listing and id reads
    std::function<void(const std::string&)> before_walk;  // real: nothing; runs before a folder's walk
};
// Replaces the seams; the previous ones are returned.
IndexerSeams set_indexer_seams(IndexerSeams seams);

// Whether the indexer thread lowers itself to background priority (on unless turned off). Test
// programs and the test host turn it off: on a busy test machine a background thread can be
// starved for minutes, and the tests check what the indexer does, not how it yields. Returns the
// previous setting.
bool set_background_priority(bool on);

}  // namespace vedeve::search
