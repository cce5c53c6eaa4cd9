#include "cull/loops.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>

#include "app/app.hpp"
#include "app/state.hpp"
#include "cull/process.hpp"
#include "db/cull_progress.hpp"
#include "db/store.hpp"
#include "jobs/active.hpp"
#include "judge/signals.hpp"
#include "models/catalogue.hpp"
#include "models/manager.hpp"

namespace vedeve::cull {

namespace {

using Counts = std::pair<std::int64_t, std::int64_t>;

// The poll: new jobs are recorded silently, changed counts (either way) are announced.
void poll(db::Store& store, std::map<std::string, Counts, std::less<>>& seen, const EmitterLoop& loop) {
    auto jobs = store.jobs_with_cull();
    if (!jobs) return;
    std::map<std::string, Counts, std::less<>> kept;
    for (const auto& id : *jobs) {
        auto old = seen.find(id);
        auto counts = db::cull_progress_counts(store, id);
        if (!counts) {
            if (old != seen.end()) kept.insert(*old);
            continue;
        }
        if (old != seen.end() && old->second != *counts) loop.emit(id);
        kept.insert_or_assign(id, *counts);
    }
    seen = std::move(kept);
}

// After new verdicts: one event per culling job, and the next poll records them afresh.
void announce_all(db::Store& store, std::map<std::string, Counts, std::less<>>& seen, const EmitterLoop& loop) {
    auto jobs = store.jobs_with_cull();
    if (!jobs) return;
    for (const auto& id : *jobs) {
        loop.emit(id);
        seen.erase(id);
    }
}

// A turn of a loop that failed or crashed: written to standard error with its cause and the
// number of that loop's turns that have failed so far. The loop goes on; its next turn reads
// everything again.
void report_failure(std::uint64_t& failures, const std::string& cause) {
    ++failures;
    std::fprintf(stderr, "%s (%llu failed so far)\n", cause.c_str(), static_cast<unsigned long long>(failures));
    std::fflush(stderr);
}

// Runs one turn of a loop, reporting a crash as a failure.
template <class F>
void turn(const char* label, std::uint64_t& failures, F&& body) {
    auto done = util::guard_crash(label, std::forward<F>(body));
    if (!done) report_failure(failures, done.error().display());
}

}  // namespace

Result<void> scorer_pass(db::Store& store, Cull& cull, const std::filesystem::path& previews) {
    for (const auto& job_id : TRY(store.jobs_waiting_cull())) {
        const db::JobRow job = TRY(store.job(job_id));
        if (!job.cull) continue;
        const auto roots = TRY(store.destinations(job_id));
        for (const auto& file : TRY(store.files_waiting_cull(job_id))) {
            auto outcome = process(store, job, roots, file, cull, previews);
            if (!outcome) {
                TRY(store.set_cull_status(job_id, file.id, "failed", outcome.error().display()));
                continue;
            }
            // Without the model the remaining photos would only wait too: a later pass takes them.
            if (outcome->waiting_model) return {};
            TRY(store.set_cull_status(job_id, file.id, "done", std::nullopt));
        }
    }
    return {};
}

void score_loop(db::Store& store, Cull& cull, const std::filesystem::path& previews, models::Manager& models,
                const ScorerLoop& loop) {
    // Each wait is armed before the check that precedes it, so a model that becomes ready while
    // the loop looks or runs a pass ends the wait at once.
    auto change = models.changed();
    std::uint64_t failures = 0;
    for (;;) {
        if (models.is_ready(models::DINOV2.id) && !loop.job_running()) {
            // A failed or crashed pass is reported; the next wake-up tries again.
            turn("Cull scorer pass", failures, [&]() -> Result<void> {
                auto passed = scorer_pass(store, cull, previews);
                if (!passed) return fail("Cull scorer pass failed: " + passed.error().display());
                return {};
            });
        }
        change.wait(loop.period);
        change = models.changed();
        if (loop.stop && loop.stop()) return;
    }
}

void emit_loop(db::Store& store, const EmitterLoop& loop) {
    std::map<std::string, Counts, std::less<>> seen;
    std::uint64_t failures = 0;
    for (;;) {
        // A store that cannot be read skips the turn; a crash is reported. The next turn reads
        // everything again.
        turn("Cull progress poll", failures, [&] { poll(store, seen, loop); });
        util::Notify& finished = *loop.finished;
        const bool woken = finished.wait(finished.prepare(), loop.period);
        if (loop.stop && loop.stop()) return;
        if (!woken) continue;
        turn("Cull progress announcement", failures, [&] { announce_all(store, seen, loop); });
    }
}

void cull_scorer(std::shared_ptr<app::App> app, std::shared_ptr<db::Store> store, std::filesystem::path previews,
                 std::shared_ptr<Cull> cull, std::shared_ptr<models::Manager> models) {
    ScorerLoop loop;
    loop.period = util::scaled(std::chrono::seconds(30));
    loop.job_running = [app] {
        auto state = app->state();
        // Before setup has registered the state no job can run, but nothing is ready either.
        return !state || jobs::job_running(*state);
    };
    score_loop(*store, *cull, previews, *models, loop);
}

void cull_progress_emitter(std::shared_ptr<app::App> app, std::shared_ptr<db::Store> store) {
    EmitterLoop loop;
    loop.period = util::scaled(std::chrono::seconds(2));
    loop.finished = &judge::FINISHED;
    loop.emit = [app](const std::string& job_id) { (void)app->emit("cull-progress", json::Json{{"jobId", job_id}}); };
    emit_loop(*store, loop);
}

}  // namespace vedeve::cull
