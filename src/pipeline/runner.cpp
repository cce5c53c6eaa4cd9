/*
 * Carries one job from its first status to its last. `run_job` repeats passes as long as a retry
 * was requested during the last one, then adds the time spent, stores the final status and starts
 * the sorting that follows a run. The control is shared with the commands that pause, stop or
 * retry the job, and its `next_pass` lock decides whether a retry still joins this run. A guard
 * covers the early exits, and `run_job_task` turns an error or a crash into a "job-error" event.
 */
#include "pipeline/runner.hpp"

#include <chrono>
#include <cstdio>
#include <limits>

#include "app/app.hpp"
#include "cloud/target.hpp"
#include "db/store.hpp"
#include "handoff/mirror.hpp"
#include "handoff/sync.hpp"
#include "originals/spawn.hpp"
#include "pipeline/pass.hpp"
#include "report/report.hpp"
#include "util/runtime.hpp"

namespace vedeve::pipeline {

namespace {


// Holds for a job without full destinations too, since only those are looked at.
bool full_destinations_verified(const std::vector<db::DestinationProgress>& progress) {
    for (const auto& d : progress)
        if (d.role == db::DestinationRole::Full && d.verified != d.total) return false;
    return true;
}

// Clears the running flag and leaves the job "stopped" unless its final status was written, on
// every way out of the run: a store error, an early return, an exception.
class RunGuard {
public:
    RunGuard(db::Store& store, const std::string& job_id, Control& control)
        : store_(store), job_id_(job_id), control_(control) {}
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;
    ~RunGuard() {
        // An exception that leaves a destructor would end the program, so a throwing store is only
        // reported and the running flag is still cleared.
        if (!status_written_) {
            try {
                (void)store_.set_job_status(job_id_, "stopped");
            } catch (...) {
                std::fprintf(stderr, "job runner: couldn't mark job %s stopped\n", job_id_.c_str());
            }
        }
        control_.running = false;
    }
    void status_written() { status_written_ = true; }

private:
    db::Store& store_;
    const std::string& job_id_;
    Control& control_;
    bool status_written_ = false;
};

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    auto d = std::chrono::steady_clock::now() - start;
    if (d.count() < 0) return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return std::min<std::int64_t>(ms, std::numeric_limits<std::int64_t>::max());
}

// "running", or "paused" when a pause reached the job before its runner started (a relaunch
// paused at once). The pause command writes "paused" only over a live status, so one that came
// while the job still read "stopped" left nothing stored; and one that comes between the flag's
// read and this write finds the write done and writes over it. The flag is read again after the
// write, so the last write always matches the workers.
Result<void> write_first_status(db::Store& store, const std::string& job_id, const Control& control) {
    bool paused = control.paused;
    TRY(store.set_job_status(job_id, paused ? "paused" : "running"));
    while (control.paused != paused) {
        paused = control.paused;
        TRY(store.set_live_status(job_id, paused ? "paused" : "running"));
    }
    return {};
}

// The outcome of the pass loop: a final status, or the error that ended the run.
using Outcome = Result<std::string>;

Outcome run_passes(const std::shared_ptr<const Env>& env, const std::shared_ptr<Control>& control,
                   const std::string& job_id) {
    auto& store = *env->store;
    for (;;) {
        TRY(run_pass(env, job_id, control));
        // A stop wins over a waiting retry, which is then left untaken.
        if (control->stopped) return std::string("stopped");
        std::optional<Plan> plan;
        {
            // The retry is read and `finishing` is set under one lock, so a request made under
            // that lock is either seen here or finds the run already finishing.
            auto next = control->next_pass.lock();
            if (!next->retry) {
                next->finishing = true;
                break;
            }
            next->retry = false;
            // Takes the plan out, so it is applied once and a later retry without a plan does not
            // repeat it.
            plan = std::exchange(next->plan, std::nullopt);
        }
        // The store is called after the lock is released, so a request for the next pass need not
        // wait for these writes.
        TRY(store.reset_failed(job_id));
        if (plan) TRY(store.apply_plan(job_id, plan->raw, plan->videos));
    }
    return finished_status(store, job_id);
}

}  // namespace

Result<void> run_job(const std::shared_ptr<const Env>& env, const std::shared_ptr<Control>& control,
                     const std::string& job_id) {
    auto& store = *env->store;
    // Made before the first write, so an error in that write also clears the running flag.
    RunGuard guard(store, job_id, *control);
    TRY(write_first_status(store, job_id, *control));
    const auto start = std::chrono::steady_clock::now();
    auto reporter = [&]() -> std::optional<report::Reporter> {
        auto job = store.job(job_id);
        // A job that cannot be read or has no gallery runs without a reporter; this does not stop
        // the run.
        if (!job || job->gallery_id.empty()) return std::nullopt;
        return report::Reporter::start(env, job_id, job->gallery_id, job->target_collection_id);
    }();

    Outcome outcome = run_passes(env, control, job_id);
    const std::string status = outcome ? *outcome : "stopped";
    // `run_passes` sets this only when it runs out of retries. Set again here, it also covers a
    // stop and an error.
    control->next_pass.lock()->finishing = true;
    TRY(store.lock()->execute("UPDATE jobs SET active_ms = active_ms + ? WHERE id = ?", elapsed_ms(start), job_id));
    TRY(store.set_job_status(job_id, status));
    // Told only after the status is stored: if either write above fails, the guard still marks the
    // job "stopped".
    guard.status_written();
    control->running = false;
    if (reporter) std::move(*reporter).finish(*env, job_id);
    // Also reached after a pass error; `sort_after_run` checks for itself whether the copies are
    // complete.
    if (!control->stopped) sort_after_run(*env, job_id);
    // Handed on last, so a failed run has its time, status and report written first.
    if (!outcome) return Err(std::move(outcome).error());
    return {};
}

void run_job_task(const app::App& app, const std::shared_ptr<const Env>& env,
                  const std::shared_ptr<Control>& control, const std::string& job_id) {
    // A crash comes back as an error like any other, so both reach the app through the same event.
    auto ended = util::guard_crash("Job runner", [&] { return run_job(env, control, job_id); });
    if (ended) return;
    json::Json payload = json::Json::object();
    payload["jobId"] = job_id;
    payload["message"] = ended.error().display();
    (void)app.emit("job-error", payload);
}

Result<std::string> finished_status(db::Store& store, const std::string& job_id) {
    auto progress = TRY(store.destination_progress(job_id));
    auto counts = TRY(store.counts(job_id));
    if (TRY(selects_owed(store, job_id, progress))) return std::string("attention");
    // Videos the service is still processing count as done: of 5 videos, 3 ready and 2 processing
    // are complete, while 4 ready and 1 failed need attention.
    const bool complete = full_destinations_verified(progress) && counts.uploads_done == counts.photos &&
                          counts.videos_ready + counts.videos_processing == counts.videos;
    return std::string(complete ? "complete" : "attention");
}

Result<bool> selects_owed(db::Store& store, const std::string& job_id,
                          const std::vector<db::DestinationProgress>& progress) {
    auto job = TRY(store.job(job_id));
    if (!job.select_first) return false;
    // Without a recorded copy of the selects they are owed, even when no destination is behind.
    if (!TRY(store.selects_copy_at(job_id))) return true;
    for (const auto& d : progress)
        if (d.role == db::DestinationRole::Selects && d.verified < d.total) return true;
    return false;
}

// Goes on only when each check passes; a store error just skips the sorting, since the job's
// status is already written.
void sort_after_run(const Env& env, const std::string& job_id) {
    auto& store = *env.store;
    auto job = store.job(job_id);
    if (!job || !job->cull) return;
    auto destinations = store.destinations(job_id);
    if (!destinations) return;
    // An empty list also counts as all cloud and returns. Select-first jobs pass this check
    // whatever their destinations are.
    if (!job->select_first &&
        std::all_of(destinations->begin(), destinations->end(), [](const auto& d) { return cloud::is_cloud_destination(d); }))
        return;
    auto progress = store.destination_progress(job_id);
    if (!progress || !full_destinations_verified(*progress)) return;
    auto pending = store.cull_pending(job_id);
    if (!pending || *pending != 0) return;
    (void)util::spawn_blocking("Sort", [&env, job = *job, destinations = *destinations] {
        if (auto synced = handoff::sync(env, destinations, job); synced && synced->needs_mirror)
            handoff::spawn_mirror(env, destinations, job);
        // Does not depend on the sync above: the originals are started even when it failed.
        if (job.originals != db::OriginalsMode::Off) originals::spawn(env, job, destinations);
    }).get();
}

}  // namespace vedeve::pipeline
