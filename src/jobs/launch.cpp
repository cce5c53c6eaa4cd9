/*
 * Starts the threads that carry a job and gathers what they work with. launch first reads the
 * sign-in and the destinations, then checks for conflicts and registers the job's control under
 * the lock of the active table, and only after that builds the environment and starts the runner
 * and the progress ticker. Those two threads share the control, through which other code pauses or
 * stops the job.
 */
#include "jobs/launch.hpp"

#include "account/account.hpp"
#include "app/followers.hpp"
#include "app/state.hpp"
#include "cloud/connections.hpp"
#include "db/store.hpp"
#include "jobs/active.hpp"
#include "jobs/ticker.hpp"
#include "originals/spawn.hpp"
#include "pipeline/control.hpp"
#include "pipeline/copy_pace.hpp"
#include "pipeline/env.hpp"
#include "pipeline/runner.hpp"
#include "platform/remotes.hpp"
#include "util/http.hpp"
#include "util/runtime.hpp"

namespace vedeve::jobs {

// Video is Off when the server cannot publish it, whatever the plan; otherwise it is Held until a
// known plan allows it. A plan with RAW but no video gives {true, Held} on a server that publishes
// video, and {true, Off} on one that does not. An unknown plan never allows RAW.
pipeline::Plan plan_flags(db::Store& store, const std::optional<folio::Plan>& plan) {
    const bool video_publish = account::supports(store, "video_publish");
    if (!video_publish) return {plan ? plan->raw : false, db::VideoPlan::Off};
    if (!plan) return {false, db::VideoPlan::Held};
    return {plan->raw, plan->video ? db::VideoPlan::Allowed : db::VideoPlan::Held};
}

// The result is never null and no error is reported: without destinations, cloud service or owner
// it simply holds no remotes.
std::shared_ptr<cloud::connections::JobCloud> job_cloud(app::AppState& state, const std::string& job_id) {
    auto out = std::make_shared<cloud::connections::JobCloud>();
    auto destinations = state.store->destinations(job_id);
    if (!destinations || !state.cloud) return out;
    auto owner = account::cloud_owner(*state.store);
    if (!owner) return out;
    for (const auto& destination : *destinations) {
        auto target = cloud::CloudTarget::parse(destination);
        // Local folders do not parse as a cloud target and are passed over. Two folders of one
        // provider share a single remote.
        if (!target || out->remotes.contains(target->provider)) continue;
        if (auto remote = state.cloud->remote(*state.store, target->provider, *owner))
            out->remotes.emplace(target->provider, std::move(remote));
    }
    return out;
}

namespace {

// The job's upload and report client; its time-outs are the job's, not the account calls'.
std::shared_ptr<const http::Client> job_client() {
    http::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(15);
    options.request_timeout = std::chrono::seconds(90);
    options.redirects = http::Redirects::off();
    return std::make_shared<const http::Client>(options);
}

}  // namespace

std::shared_ptr<const pipeline::Env> job_env(app::AppState& state, const std::optional<account::SignedIn>& gallery,
                                             std::shared_ptr<cloud::connections::JobCloud> cloud) {
    auto env = std::make_shared<pipeline::Env>();
    env->cloud = std::move(cloud);
    env->store = state.store;
    env->previews = state.previews;
    // Without a gallery the server, token and feature flags keep their defaults; the rest of the
    // environment is set for both kinds of job.
    if (gallery) {
        env->face_count = account::supports(*state.store, "face_count");
        env->eyes_state = account::supports(*state.store, "eyes_state");
        env->server = gallery->server;
        env->token = gallery->token;
    }
    env->folio = state.folio;
    env->http = job_client();
    env->volume_roots = platform::volume_roots();
    env->copy_rate = pipeline::copy_rate_cap();
    env->cull = state.cull;
    env->mirror = state.mirror;
    env->originals = state.originals;
    return env;
}

Result<void> launch(const app::AppHandle& app, app::AppState& state, const std::string& job_id,
                    const std::optional<folio::Plan>& plan) {
    db::Store& store = *state.store;
    const bool gallery = !TRY(store.job(job_id)).gallery_id.empty();
    std::optional<account::SignedIn> signed_in;
    // Signing in comes before the table is touched, so a failure here leaves no control behind and
    // the stored job unchanged.
    if (gallery) signed_in = TRY(account::signed_in(store, *state.vault));
    const auto destinations = TRY(store.destinations(job_id));
    auto control = std::make_shared<pipeline::Control>(destinations.size());

    {
        // The lock is held from the first check until the new control is in the table. Released in
        // between, two launches of one job, or of two jobs with overlapping sources, could both
        // pass.
        auto table = state.active.lock();
        auto own = table->find(job_id);
        if (own != table->end() && own->second->running.load()) return fail(kAlreadyRunning);
        const auto job = TRY(store.job(job_id));
        for (const auto& [id, other] : *table) {
            if (id == job_id || !other->running.load()) continue;
            const auto running = TRY(store.job(id));
            if (paths_overlap(job.source, running.source)) return fail(kBusySource);
        }
        // The flags are stored after the refusals above, so a refused launch changes nothing, and
        // before the runner starts.
        if (gallery) {
            const auto flags = plan_flags(store, plan);
            TRY(store.apply_plan(job_id, flags.raw, flags.videos));
        }
        // Controls of ended runners stay in the table until a launch sweeps them out. The sweep
        // must come before emplace, which does not replace an existing key: a resumed job would
        // otherwise keep its old, ended control in the table.
        std::erase_if(*table, [](const auto& entry) { return !entry.second->running.load(); });
        table->emplace(job_id, control);
    }

    auto env = job_env(state, signed_in, job_cloud(state, job_id));
    // The thread holds its own handles to the app, environment and control, because it outlives
    // this call.
    auto runner = util::spawn_thread("Job runner",
                                     [app, env, control, job_id] { pipeline::run_job_task(*app, env, control, job_id); });
    if (!runner) {
        // Nothing runs the job: its control must neither hold the source nor count as a runner.
        control->running = false;
        auto table = state.active.lock();
        // The lock was free in the meantime, and a control that no longer runs may be swept out
        // and replaced by another launch. The entry is therefore erased only while it is still
        // this control.
        if (auto own = table->find(job_id); own != table->end() && own->second == control) table->erase(own);
        return runner;
    }
    auto ticker = util::spawn_thread(
        "Progress ticker", [app, control, store = state.store, job_id] { run_ticker(app, control, store, job_id); });
    if (!ticker) {
        // A job nobody reports on must not go on unseen: it stops as the stop command would, and
        // can be resumed where it left off.
        control->stop();
        return ticker;
    }

    if (gallery) app::follow_videos(app, state, job_id);
    // The row is read again so that it reflects the plan just applied. If this read fails, no
    // originals are started, but the launch still succeeds because the runner is already at work.
    auto row = store.job(job_id);
    if (row && gallery && row->originals != db::OriginalsMode::Off) originals::spawn(*env, *row, destinations);
    return {};
}

}  // namespace vedeve::jobs
