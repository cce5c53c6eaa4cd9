/*
 * Answers job questions by joining two sources: the in-memory table and queue tell what is open in
 * this process, and the store tells what a job is and how far it got. A store error ends the call
 * through TRY, so a caller never gets a half-read list or match.
 */
#include "jobs/lists.hpp"

#include <algorithm>

#include "app/followers.hpp"
#include "app/state.hpp"
#include "db/store.hpp"
#include "jobs/active.hpp"
#include "pipeline/control.hpp"
#include "pipeline/pass_workers.hpp"
#include "util/runtime.hpp"

namespace vedeve::jobs {

Result<pipeline::Snapshot> job_snapshot(const app::AppHandle& app, app::AppState& state, const std::string& job_id) {
    auto control = active_control(state, job_id);
    auto& followers = *state.video_followers;
    // The follower is tested again after the store query because another thread may have started
    // one meanwhile. The first test also spares the query when a follower exists.
    if (!followers.following(job_id) && !TRY(state.store->processing_videos(job_id)).empty() &&
        !followers.following(job_id))
        app::follow_videos(app, state, job_id);
    // Store and control are captured by value, so the task does not lean on this frame's locals.
    // The outer Result carries a crash of the task, the inner one the snapshot's own error; TRY
    // strips only the outer.
    auto built = util::spawn_blocking("Snapshot", [store = state.store, control, job_id] {
                     return Result<Result<pipeline::Snapshot>>(pipeline::snapshot(*store, job_id, control.get(), {}));
                 }).get();
    return TRY(std::move(built));
}

Result<std::vector<db::JobSummary>> unfinished_jobs(app::AppState& state) {
    const auto open = app::open_jobs(state);
    auto jobs = TRY(state.store->unfinished_jobs());
    std::erase_if(jobs, [&](const db::JobSummary& job) {
        return std::find(open.begin(), open.end(), job.id) != open.end();
    });
    return jobs;
}

json::Json to_json(const BusyJob& busy) {
    json::Json out = json::Json::object();
    out["id"] = busy.id;
    out["name"] = busy.name;
    return out;
}

Result<std::optional<BusyJob>> busy_source(app::AppState& state, const std::string& source) {
    for (const auto& id : running_jobs(state)) {
        const auto job = TRY(state.store->job(id));
        if (!paths_overlap(source, job.source)) continue;
        std::string name = job.job_name.value_or("");
        if (name.empty()) name = job.gallery_title;
        if (name.empty()) name = job.source_label;
        return BusyJob{job.id, std::move(name)};
    }
    return std::nullopt;
}

Result<void> discard_job(app::AppState& state, const std::string& job_id) {
    if (auto control = active_control(state, job_id); control && control->running.load())
        return fail("Stop this job before discarding it");
    // Erases every copy, since an id may be queued twice. The lock ends with this statement,
    // before the store is called.
    std::erase(*state.queued.lock(), job_id);
    if (!TRY(state.store->discard_job(job_id))) return fail("This job is no longer unfinished");
    return {};
}

}  // namespace vedeve::jobs
