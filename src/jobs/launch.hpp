// Job launch: turns a stored job into a running one. Under the active-job table's lock it refuses
// a job whose runner is alive and a job whose source overlaps a running job's, re-marks a gallery
// job's files for the account's plan, prunes finished entries and enters a fresh control; then it
// starts the job's runner and progress ticker on threads of their own and returns without waiting.
// It never writes the job's status: the runner does. Safe from any thread; lock order "active"
// before the store's.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "account/account.hpp"
#include "app/app.hpp"
#include "error/error.hpp"
#include "folio/records.hpp"
#include "pipeline/control.hpp"
#include "util/result.hpp"

namespace vedeve::app {
struct AppState;
}
namespace vedeve::cloud::connections {
struct JobCloud;
}
namespace vedeve::db {
class Store;
}
namespace vedeve::pipeline {
struct Env;
}

namespace vedeve::jobs {

inline constexpr const char* kAlreadyRunning = "This job is already running";

// `plan`: the signed-in account's plan as the caller found it; it matters only to a gallery job.
// Fails with the store's error (its not-found error for an unknown id), "Sign in to VuskFolio
// first" for a gallery job without an account, kAlreadyRunning, the busy-source sentence, or the
// error of a thread that could not start; a failure leaves the table as it was, except when the
// runner started and its progress ticker could not: the runner is then stopped as the stop
// command would, and ends the job as stopped.
Result<void> launch(const app::AppHandle& app, app::AppState& state, const std::string& job_id,
                    const std::optional<folio::Plan>& plan);

// What the account's plan lets a gallery job publish: RAW originals, and videos (allowed, held for
// a plan that lacks them, or off for an account that cannot publish videos at all). A retry asked
// of a live runner hands the same flags on.
pipeline::Plan plan_flags(db::Store& store, const std::optional<folio::Plan>& plan);

// The remotes of the job's cloud destinations for the signed-in account, one per connected
// provider, and an empty folder cache. Never fails: unreadable destinations, no signed-in
// account and unconnected providers give no remote, and the job's cloud copy reports it.
std::shared_ptr<cloud::connections::JobCloud> job_cloud(app::AppState& state, const std::string& job_id);

// The context that the job's runner hands to every worker. `gallery`: the signed-in account's
// address and publish token for a gallery job, none otherwise; without it the account's
// capabilities are not consulted and the server address and token stay empty.
std::shared_ptr<const pipeline::Env> job_env(app::AppState& state, const std::optional<account::SignedIn>& gallery,
                                             std::shared_ptr<cloud::connections::JobCloud> cloud);

}  // namespace vedeve::jobs
