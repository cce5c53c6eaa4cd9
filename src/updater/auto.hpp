// The automatic update task: a plain thread started once at start-up that, unless the user has
// turned automatic updates off, checks the feed at most once every six hours (measured from the
// start of the previous check, manual ones included) and downloads an available update while no
// copy job runs. It never installs: that is always the user's decision. It runs until the
// process ends and queues on the update state's lock with the commands.
#pragma once

#include <functional>
#include <memory>

#include "app/app.hpp"
#include "updater/updates.hpp"
#include "util/sync.hpp"

namespace vedeve::updater {

// A test on the application handle (the enabled test, the busy test).
using AppTest = std::function<bool(const app::AppHandle&)>;

// The enabled test: on unless the setting "auto_update" is exactly "off" (a missing key, any
// other value and a failed read count as on).
bool auto_update_enabled(const app::AppHandle& app);
// The busy test: a copy job runs.
bool copy_job_running(const app::AppHandle& app);

struct AutoPeriods {
    util::Clock::duration first;    // before the first cycle
    util::Clock::duration pause;    // after each cycle
    util::Clock::duration between;  // minimum time between two checks
};
// 20 s, 600 s and 21600 s, each divided by the time scale.
AutoPeriods auto_periods();

// Sleeps for the period; false ends the task (tests stop it so).
using AutoSleep = std::function<bool(util::Clock::duration)>;

// The task's loop, on the calling thread: returns only when `sleep` says so.
void run_auto(const app::AppHandle& app, const std::shared_ptr<Updates>& updates, const AppTest& enabled,
              const AppTest& busy, const AutoPeriods& periods, const AutoSleep& sleep);

// Starts the loop on a thread of its own with real sleeps; returns at once. A thread that can't
// be started leaves the program without automatic updates (reported on standard error).
void spawn_auto(app::AppHandle app, std::shared_ptr<Updates> updates, AppTest enabled, AppTest busy);

}  // namespace vedeve::updater
