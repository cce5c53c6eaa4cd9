/*
 * Runs the update cycle: test whether it is enabled, check the feed when due, download when an
 * update is available and nothing is busy, then pause. The tests, periods and sleep are passed in,
 * so the loop can run without real time; `spawn_auto` supplies the real ones.
 */
#include "updater/auto.hpp"

#include <cstdio>
#include <thread>

#include "app/state.hpp"
#include "db/store.hpp"
#include "jobs/active.hpp"
#include "util/runtime.hpp"

namespace vedeve::updater {

// Without a state or a store the answer is on.
bool auto_update_enabled(const app::AppHandle& app) {
    auto state = app->state();
    return !state || !state->store || state->store->flag(db::Flag::AutoUpdate);
}

// Without a state no job counts as running.
bool copy_job_running(const app::AppHandle& app) {
    auto state = app->state();
    return state && jobs::job_running(*state);
}

AutoPeriods auto_periods() {
    using std::chrono::seconds;
    return {util::scaled(seconds(20)), util::scaled(seconds(600)), util::scaled(seconds(21600))};
}

void run_auto(const app::AppHandle& app, const std::shared_ptr<Updates>& updates, const AppTest& enabled,
              const AppTest& busy, const AutoPeriods& periods, const AutoSleep& sleep) {
    if (!sleep(periods.first)) return;
    for (;;) {
        if (enabled(app)) {
            // Copied out in one statement, so whatever `inner()` returns is gone before `check`
            // and `download` run.
            const auto last = updates->inner()->last_check;
            bool due = !last;
            if (last) {
                const auto now = updates->clock();
                // A clock that reads earlier than the last check: not due.
                due = now >= *last && now - *last >= periods.between;
            }
            // Both results are dropped because the status decides: an update found by an earlier
            // check is downloaded even when no check is due now, and one held back by a busy job
            // is tried again next cycle.
            if (due) (void)updates->check(app);
            if (std::holds_alternative<state::Available>(updates->status()) && !busy(app))
                (void)updates->download(app);
        }
        if (!sleep(periods.pause)) return;
    }
}

void spawn_auto(app::AppHandle app, std::shared_ptr<Updates> updates, AppTest enabled, AppTest busy) {
    auto started = util::spawn_thread("Auto update", [app, updates, enabled, busy] {
        run_auto(app, updates, enabled, busy, auto_periods(), [](util::Clock::duration period) {
            std::this_thread::sleep_for(period);
            return true;
        });
    });
    if (!started) std::fprintf(stderr, "Automatic updates are off: %s\n", started.error().display().c_str());
}

}  // namespace vedeve::updater
