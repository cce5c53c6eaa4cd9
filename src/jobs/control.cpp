#include "jobs/control.hpp"

#include <algorithm>
#include <optional>

#include "account/refresh.hpp"
#include "app/state.hpp"
#include "db/store.hpp"
#include "jobs/active.hpp"
#include "jobs/events.hpp"
#include "jobs/launch.hpp"
#include "pipeline/control.hpp"

namespace vedeve::jobs {

namespace {

// The control of a job whose runner is alive, else null.
std::shared_ptr<pipeline::Control> live_control(app::AppState& state, const std::string& job_id) {
    auto control = active_control(state, job_id);
    return control && control->running.load() ? control : nullptr;
}

// Removes every entry of the id from the queue; whether there was one.
bool dequeue(app::AppState& state, const std::string& job_id) { return std::erase(*state.queued.lock(), job_id) > 0; }

std::optional<folio::Plan> plan_of_account(app::AppState& state) {
    return account::current_plan(account::Services{*state.folio, *state.store, *state.vault});
}

// A new runner for the job. A job that waited in the queue leaves it once its runner is started,
// so that the queue never launches it a second time.
Result<void> relaunch(const app::AppHandle& app, app::AppState& state, const std::string& job_id,
                      const std::optional<folio::Plan>& plan) {
    TRY(launch(app, state, job_id, plan));
    dequeue(state, job_id);
    return {};
}

}  // namespace

Result<void> pause_job(app::AppState& state, const std::string& job_id) {
    auto control = live_control(state, job_id);
    if (!control) return fail(kNotRunning);
    control->pause();
    TRY(state.store->set_live_status(job_id, "paused"));
    return {};
}

Result<void> stop_job(const app::App& app, app::AppState& state, const std::string& job_id) {
    if (dequeue(state, job_id)) {
        TRY(state.store->set_job_status(job_id, "stopped"));
        emit_progress(app, *state.store, job_id);
        return {};
    }
    auto control = active_control(state, job_id);
    if (!control) return fail(kNotRunning);
    control->stop();
    return {};
}

Result<void> resume_job(const app::AppHandle& app, app::AppState& state, const std::string& job_id) {
    if (auto control = live_control(state, job_id)) {
        control->resume();
        TRY(state.store->set_live_status(job_id, "running"));
        return {};
    }
    return relaunch(app, state, job_id, plan_of_account(state));
}

Result<void> retry_failed(const app::AppHandle& app, app::AppState& state, const std::string& job_id) {
    const auto job = TRY(state.store->job(job_id));
    const bool gallery = !job.gallery_id.empty();
    const auto plan = gallery ? plan_of_account(state) : std::nullopt;
    if (auto control = live_control(state, job_id)) {
        const auto flags = gallery ? std::optional(plan_flags(*state.store, plan)) : std::nullopt;
        auto next = control->next_pass.lock();
        if (next->finishing) return fail(kJustFinishing);
        next->retry = true;
        if (flags) next->plan = *flags;
        return {};
    }
    TRY(state.store->reset_failed(job_id));
    return relaunch(app, state, job_id, plan);
}

}  // namespace vedeve::jobs
