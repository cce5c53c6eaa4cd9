// Commands of job orchestration, and "hide_job".
#include <algorithm>

#include "app/commands/commands.hpp"
#include "app/state.hpp"
#include "db/records_json.hpp"
#include "db/store.hpp"
#include "jobs/control.hpp"
#include "jobs/create.hpp"
#include "jobs/lists.hpp"
#include "jobs/naming.hpp"
#include "jobs/planning.hpp"
#include "util/runtime.hpp"

namespace vedeve::app::commands {

namespace {

// A job in the open list is refused before the store is touched. A false answer from the store
// becomes the "no longer in history" error, while a store failure passes through with its own
// text.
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

// The card subfolders are validated on the calling thread, so a bad query fails before a task is
// started. The task captures the store pointer and the query by value and so holds no reference
// into this call.
Result<json::Json> plan_job_folder(Ctx ctx, jobs::FolderQuery query) {
    TRY(jobs::validate_card(query.card_subfolders));
    auto plan = util::spawn_blocking("Folder plan", [store = ctx.state.store, query = std::move(query)] {
                    return jobs::plan_folder(*store, query);
                }).get();
    // Carries either the planner's own error or the crash text of the task; it is wrapped again
    // because the plan's result type is not the JSON one.
    if (!plan) return Err(std::move(plan).error());
    return jobs::to_json(*plan);
}

Result<json::Json> get_snapshot(Ctx ctx, std::string job_id) {
    return pipeline::to_json(TRY(jobs::job_snapshot(ctx.app, ctx.state, job_id)));
}

Result<json::Json> unfinished_jobs(Ctx ctx) { return db::to_json_array(TRY(jobs::unfinished_jobs(ctx.state))); }

Result<json::Json> job_history(Ctx ctx) { return db::to_json_array(TRY(ctx.state.store->job_history())); }

Result<json::Json> running_job_ids(Ctx ctx) { return json::Json(open_jobs(ctx.state)); }

// Has three outcomes: the lookup's error, the JSON of what it found, or null when it found nothing
// for the source.
Result<json::Json> busy_source(Ctx ctx, std::string source) {
    auto busy = TRY(jobs::busy_source(ctx.state, source));
    return busy ? jobs::to_json(*busy) : json::Json();
}

// The job commands answer null on success.
Result<json::Json> null_on_success(Result<void> done) {
    TRY(std::move(done));
    return json::Json();
}

}  // namespace

// The template types, the argument names in braces and the body's parameters after `Ctx` line up
// by position, so they must change together: "hide_job" takes one string, read from "jobId" and
// passed as `job_id`. "plan_job_folder" blocks until its task ends, which is why it must stay
// Async.
void add_jobs_commands(CommandTable& t) {
    using S = std::string;
    t.add(command<jobs::StartJob>("start_job", Mode::Async, {"request"}, start_job));
    t.add(command<jobs::FolderQuery>("plan_job_folder", Mode::Async, {"query"}, plan_job_folder));
    t.add(command<S>("get_snapshot", Mode::Async, {"jobId"}, get_snapshot));
    t.add(command<>("unfinished_jobs", Mode::Sync, {}, unfinished_jobs));
    t.add(command<>("job_history", Mode::Sync, {}, job_history));
    t.add(command<S>("hide_job", Mode::Sync, {"jobId"}, hide_job));
    t.add(command<>("running_job_ids", Mode::Sync, {}, running_job_ids));
    t.add(command<S>("busy_source", Mode::Sync, {"source"}, busy_source));
    // The lambdas from here on pick what each function needs from the context, such as no app at
    // all for pausing, and turn its empty success into null.
    t.add(command<S>("resume_job", Mode::Async, {"jobId"}, [](Ctx ctx, S id) {
        return null_on_success(jobs::resume_job(ctx.app, ctx.state, id));
    }));
    t.add(command<S>("discard_job", Mode::Sync, {"jobId"}, [](Ctx ctx, S id) {
        return null_on_success(jobs::discard_job(ctx.state, id));
    }));
    t.add(command<S>("pause_job", Mode::Sync, {"jobId"}, [](Ctx ctx, S id) {
        return null_on_success(jobs::pause_job(ctx.state, id));
    }));
    t.add(command<S>("stop_job", Mode::Sync, {"jobId"}, [](Ctx ctx, S id) {
        return null_on_success(jobs::stop_job(*ctx.app, ctx.state, id));
    }));
    t.add(command<S>("retry_failed", Mode::Async, {"jobId"}, [](Ctx ctx, S id) {
        return null_on_success(jobs::retry_failed(ctx.app, ctx.state, id));
    }));
}

}  // namespace vedeve::app::commands
