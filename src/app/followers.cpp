#include "app/followers.hpp"

#include <cstdio>

#include "app/command.hpp"
#include "account/account.hpp"
#include "app/state.hpp"
#include "db/store.hpp"
#include "originals/spawn.hpp"
#include "pipeline/env.hpp"
#include "pipeline/pass_workers.hpp"

namespace vedeve::app {

void follow_videos(const AppHandle&, AppState& state, const std::string& job_id) {
    // The claim is taken before anything starts, so a second request for the job starts nothing.
    if (!state.video_followers->add(job_id)) return;
    std::fprintf(stderr, "video follower: job %s: %s\n", job_id.c_str(), kNotBuilt);
    std::fflush(stderr);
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
