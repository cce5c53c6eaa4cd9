// Commands of job orchestration, and "hide_job".
#include <algorithm>

#include "app/commands/commands.hpp"
#include "app/state.hpp"
#include "db/store.hpp"
#include "jobs/create.hpp"
#include "jobs/naming.hpp"
#include "jobs/planning.hpp"
#include "util/runtime.hpp"

namespace vedeve::app::commands {

namespace {

Result<json::Json> hide_job(Ctx ctx, std::string job_id) {
    auto open = open_jobs(ctx.state);
    if (std::find(open.begin(), open.end(), job_id) != open.end())
        return fail("Stop this job before removing it from history");
    if (!TRY(ctx.state.store->hide_job(job_id))) return fail("This job is no longer in history");
    return json::Json();
}

Result<json::Json> start_job(Ctx ctx, jobs::StartJob request) {
    return json::Json(TRY(jobs::start_job(ctx.app, ctx.state, std::move(request))));
}

Result<json::Json> plan_job_folder(Ctx ctx, jobs::FolderQuery query) {
    TRY(jobs::validate_card(query.card_subfolders));
    auto plan = util::spawn_blocking("Folder plan", [store = ctx.state.store, query = std::move(query)] {
                    return jobs::plan_folder(*store, query);
                }).get();
    if (!plan) return Err(std::move(plan).error());
    return jobs::to_json(*plan);
}

}  // namespace

void add_jobs_commands(CommandTable& t) {
    using S = std::string;
    t.add(command<jobs::StartJob>("start_job", Mode::Async, {"request"}, start_job));
    t.add(command<jobs::FolderQuery>("plan_job_folder", Mode::Async, {"query"}, plan_job_folder));
    t.add(command<S>("get_snapshot", Mode::Async, {"jobId"}, unbuilt));
    t.add(command<>("unfinished_jobs", Mode::Sync, {}, unbuilt));
    t.add(command<>("job_history", Mode::Sync, {}, unbuilt));
    t.add(command<S>("hide_job", Mode::Sync, {"jobId"}, hide_job));
    t.add(command<>("running_job_ids", Mode::Sync, {}, unbuilt));
    t.add(command<S>("busy_source", Mode::Sync, {"source"}, unbuilt));
    t.add(command<S>("resume_job", Mode::Async, {"jobId"}, unbuilt));
    t.add(command<S>("discard_job", Mode::Sync, {"jobId"}, unbuilt));
    t.add(command<S>("pause_job", Mode::Sync, {"jobId"}, unbuilt));
    t.add(command<S>("stop_job", Mode::Sync, {"jobId"}, unbuilt));
    t.add(command<S>("retry_failed", Mode::Async, {"jobId"}, unbuilt));
}

}  // namespace vedeve::app::commands
