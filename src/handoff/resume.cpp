#include "handoff/resume.hpp"

#include "cull/engine.hpp"
#include "db/store.hpp"
#include "handoff/background.hpp"
#include "handoff/mirror.hpp"
#include "handoff/sync.hpp"
#include "handoff/tables.hpp"
#include "util/runtime.hpp"

namespace vedeve::handoff {
namespace {

// Whether one of the job's "selects" destinations, asked in index order, lags behind the cull
// decision; a failed check counts as no.
bool selects_lag(db::Store& store, const std::string& job_id, const std::vector<db::DestinationEntry>& entries) {
    for (const auto& entry : entries) {
        if (entry.role != db::DestinationRole::Selects) continue;
        if (auto lags = store.selects_pending(job_id, static_cast<std::uint64_t>(entry.idx)); lags && *lags) return true;
    }
    return false;
}

}  // namespace

void selects_resume(std::shared_ptr<db::Store> store, std::shared_ptr<cull::Cull> cull, std::filesystem::path previews,
                    std::shared_ptr<Mirror> mirror) {
    auto jobs = store->jobs_with_cull();
    if (!jobs) return;
    for (const auto& job_id : *jobs) {
        auto entries = store->destination_entries(job_id);
        if (!entries || !selects_lag(*store, job_id, *entries)) continue;
        auto job = store->job(job_id);
        if (!job || job->status == "running" || job->status == "paused" || job->status == "queued") continue;
        auto destinations = store->destinations(job_id);
        if (!destinations) continue;
        const pipeline::Env env = handoff_env(store, cull, previews, mirror);
        // One job at a time: the next job is read only after this one's sort has ended.
        util::spawn_blocking("Selects resume", [&] {
            cull->invalidate_now(job_id);
            (void)sync(env, *destinations, *job);
            spawn_mirror(env, *destinations, *job);
        }).wait();
    }
}

}  // namespace vedeve::handoff
