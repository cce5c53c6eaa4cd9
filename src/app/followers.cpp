#include "app/followers.hpp"

#include <cstdio>
#include <mutex>

#include "account/account.hpp"
#include "app/command.hpp"
#include "app/state.hpp"
#include "cloud/connections.hpp"
#include "db/store.hpp"
#include "jobs/active.hpp"
#include "jobs/events.hpp"
#include "jobs/launch.hpp"
#include "originals/spawn.hpp"
#include "pipeline/env.hpp"
#include "pipeline/follow.hpp"
#include "pipeline/pass_workers.hpp"
#include "util/runtime.hpp"

namespace vedeve::app {

namespace {

// The gallery service gives up on a video that changes nothing for three hours.
constexpr std::chrono::seconds kQuietLimit{10800};

std::mutex task_mu;
FollowerTask task_override;

// One cycle for the signed-in account: false when the job is not that account's, or nobody is
// signed in to the account's server, and the follower ends at once.
bool cycle(const AppHandle& app, AppState& state, const std::string& job_id) {
    db::Store& store = *state.store;
    const auto account = account::cached_account(store);
    if (!account) return false;
    auto ours = store.lock()->query_value<std::optional<bool>>(
        "SELECT server = ?2 AND workspace_id = ?3 FROM jobs WHERE id = ?1", job_id, account->server,
        account->workspace.id);
    if (!ours || !*ours || !**ours) return false;
    auto signed_in = account::signed_in(store, *state.vault);
    if (!signed_in || signed_in->server != account->server) return false;

    auto env = jobs::job_env(state, *signed_in, std::make_shared<cloud::connections::JobCloud>());
    auto control_of = [&state, &job_id] { return jobs::active_control(state, job_id); };
    auto emit = [&] {
        auto control = jobs::active_control(state, job_id);
        if (control && control->running.load()) return;  // the job's own ticker reports
        jobs::emit_progress(*app, store, job_id, nullptr, {});
    };
    // A store error only ends the cycle.
    (void)pipeline::follow_processing(*env, job_id, util::scaled(kQuietLimit), control_of, emit);
    return true;
}

void follow(const AppHandle& app, AppState& state, const std::string& job_id) {
    auto& followers = *state.video_followers;
    for (;;) {
        if (!cycle(app, state, job_id)) {
            followers.remove(job_id);
            return;
        }
        if (!followers.again(job_id)) return;
    }
}

}  // namespace

void set_follower_task(FollowerTask task) {
    std::lock_guard lk(task_mu);
    task_override = std::move(task);
}

void follow_videos(const AppHandle& app, AppState& state, const std::string& job_id) {
    if (!state.video_followers->add(job_id)) return;  // the running follower does one more cycle
    FollowerTask task;
    {
        std::lock_guard lk(task_mu);
        task = task_override;
    }
    if (task) {
        task(app, state, job_id);
        return;
    }
    auto started = util::spawn_thread("video-follower", [app, &state, job_id] {
        auto done = util::guard_crash("Video follower", [&] { follow(app, state, job_id); });
        if (done) return;
        state.video_followers->remove(job_id);
        std::fprintf(stderr, "video follower: job %s: %s\n", job_id.c_str(), done.error().display().c_str());
    });
    if (!started) {
        // Nothing follows the job: a later start request may try again.
        state.video_followers->remove(job_id);
        std::fprintf(stderr, "video follower: job %s: %s\n", job_id.c_str(), started.error().display().c_str());
    }
}

void follow_processing_jobs(const AppHandle& app, AppState& state, const std::vector<std::string>& job_ids) {
    for (const auto& job_id : job_ids)
        if (!state.video_followers->following(job_id)) follow_videos(app, state, job_id);
}

void spawn_originals(AppState& state, const db::JobRow& job) {
    if (job.originals == db::OriginalsMode::Off || job.gallery_id.empty()) return;
    auto gallery = account::signed_in(*state.store, *state.vault);
    if (!gallery) return;
    auto destinations = state.store->destinations(job.id);
    if (!destinations) return;
    // Only what the uploader reads: no job client, no cloud remotes.
    pipeline::Env env;
    env.store = state.store;
    env.previews = state.previews;
    env.server = gallery->server;
    env.token = gallery->token;
    env.folio = state.folio;
    env.cull = state.cull;
    env.originals = state.originals;
    originals::spawn(env, job, *destinations);
}

}  // namespace vedeve::app
