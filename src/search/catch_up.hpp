// Keeping the selects table in step with every culled job's Selects: the start-up catch-up, which
// syncs every job with the cull on (newest first) and then starts the indexer when there is work
// for it, and the hook the hand-off calls after each sort of one job. Both exist only when photo
// search opened. Their failures go to standard error as one line each, never to the interface.
#pragma once

#include <memory>

#include "app/app.hpp"
#include "handoff/sync.hpp"
#include "search/search.hpp"

namespace vedeve::search {

// The hook for `handoff::set_selects_sync`: syncs the sorted job and, after a change and with the
// model ready, starts the indexer. A job whose destinations can't be read is left alone silently.
// Thread-safe; never fails towards the sort.
handoff::SelectsSyncHook selects_sync_hook(app::AppHandle app, std::shared_ptr<Search> search);

// The catch-up's whole run, on the calling thread: the syncs on one thread of the blocking pool
// (a job that can't be read is skipped, a failed sync printed), then the indexer's start when the
// model is ready and a folder is indexed or a select is pending.
void search_catch_up(const app::AppHandle& app, const std::shared_ptr<Search>& search);

}  // namespace vedeve::search
