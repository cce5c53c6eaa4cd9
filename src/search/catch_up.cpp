#include "search/catch_up.hpp"

#include <cstdio>
#include <variant>

#include "app/state.hpp"
#include "db/store.hpp"
#include "search/indexer.hpp"
#include "util/runtime.hpp"

namespace vedeve::search {

namespace {

void print_failure(const char* what, const std::string& job_id, const error::AppError& error) {
    std::fprintf(stderr, "search: couldn't %s %s Selects: %s\n", what, job_id.c_str(), error.display().c_str());
    std::fflush(stderr);
}

bool model_ready(Search& search) {
    const auto status = search.status();
    return status && std::holds_alternative<ModelReady>(status->model);
}

// Syncs every culled job, newest first; what changed does not matter here, the indexer decision
// looks at the index itself.
Result<void> sync_culled_jobs(const app::AppHandle& app, Search& search) {
    const auto state = app->state();
    if (!state || !state->store) return {};
    auto& store = *state->store;
    const auto jobs = store.jobs_with_cull();
    if (!jobs) return {};
    for (const auto& id : *jobs) {
        const auto job = store.job(id);
        if (!job) continue;
        const auto destinations = store.destinations(id);
        if (!destinations) continue;
        if (auto synced = search.sync_job(store, *job, *destinations); !synced) print_failure("rebuild", id, synced.error());
    }
    return {};
}

}  // namespace

handoff::SelectsSyncHook selects_sync_hook(app::AppHandle app, std::shared_ptr<Search> search) {
    return [app = std::move(app), search = std::move(search)](db::Store& store, const db::JobRow& job) {
        const auto destinations = store.destinations(job.id);
        if (!destinations) return;
        const auto synced = search->sync_job(store, job, *destinations);
        if (!synced) {
            print_failure("update", job.id, synced.error());
            return;
        }
        // Without the model the new rows wait for the indexer's next start.
        if (*synced && model_ready(*search)) start_indexer(app, search, false);
    };
}

void search_catch_up(const app::AppHandle& app, const std::shared_ptr<Search>& search) {
    // A crash of the syncs is dropped: the decision below still runs.
    (void)util::spawn_blocking("Search catch-up", [app, search] { return sync_culled_jobs(app, *search); }).get();
    if (!model_ready(*search)) return;
    const auto folders = search->index.folders();
    if (!folders) return;
    // With folders, the run also scans them for new and changed files.
    if (!folders->empty()) return start_indexer(app, search, false);
    const auto pending = search->index.pending_selects_count();
    if (pending && *pending >= 1) start_indexer(app, search, false);
}

}  // namespace vedeve::search
