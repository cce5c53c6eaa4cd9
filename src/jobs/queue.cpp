/*
 * Moves waiting jobs from the in-memory queue to a launch. `start_queued` picks and removes ids
 * under the queue's lock, then posts one task per id; `launch_queued` reads the job again and
 * calls `launch`, whose own check of the source decides. A job that loses there is queued again,
 * so picking too many is harmless.
 */
#include "jobs/queue.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "account/refresh.hpp"
#include "app/state.hpp"
#include "db/store.hpp"
#include "jobs/active.hpp"
#include "jobs/events.hpp"
#include "jobs/launch.hpp"
#include "util/runtime.hpp"

namespace vedeve::jobs {

namespace {

std::optional<folio::Plan> plan_for(app::AppState& state) {
    return account::current_plan(account::Services{*state.folio, *state.store, *state.vault});
}

}  // namespace

void append(app::AppState& state, const std::string& job_id) { state.queued.lock()->push_back(job_id); }

void start_queued(const app::AppHandle& app) {
    auto state = app->state();
    if (!state) return;
    std::vector<std::string> start;
    {
        // Held across both picking and removing, so two callers cannot take the same entry. Two
        // jobs waiting for one free source may both be picked here. A job the store cannot read
        // stays queued.
        auto queue = state->queued.lock();
        for (const auto& id : *queue) {
            auto job = state->store->job(id);
            if (job && source_free(*state, job->source)) start.push_back(id);
        }
        std::erase_if(*queue, [&](const std::string& id) {
            return std::find(start.begin(), start.end(), id) != start.end();
        });
    }
    for (const auto& id : start) {
        util::blocking_pool().post([app, id] {
            auto done = util::guard_crash("Queue launcher", [&] { launch_queued(app, id); });
            if (!done) std::fprintf(stderr, "%s\n", done.error().display().c_str());
        });
    }
}

void launch_queued(const app::AppHandle& app, const std::string& job_id) {
    auto state = app->state();
    if (!state) return;
    std::optional<folio::Plan> plan;
    if (auto job = state->store->job(job_id); job && !job->gallery_id.empty()) plan = plan_for(*state);
    // The wait for the plan may be long: the job may have been stopped or discarded meanwhile.
    auto job = state->store->job(job_id);
    if (!job || job->status != "queued") return;

    auto launched = launch(app, *state, job_id, plan);
    if (launched) return;
    const std::string message = launched.error().display();
    // Reached, for instance, when an id was queued twice and the other copy started first.
    if (message == kAlreadyRunning) return;
    if (message == kBusySource) {
        append(*state, job_id);
        // The job that held the source may have ended before this job was back in the queue.
        start_queued(app);
        return;
    }
    (void)state->store->set_job_status(job_id, "stopped");
    // Comes after the status is stored, since the progress is built from the store.
    emit_progress(*app, *state->store, job_id);
    emit_error(*app, JobError{job_id, message});
}

}  // namespace vedeve::jobs
