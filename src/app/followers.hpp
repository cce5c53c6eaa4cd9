// The followers of videos still processing at the gallery service: at most one per job,
// registered in AppState::video_followers. A follower runs on its own thread: it checks that the
// job belongs to the signed-in account, runs one follow cycle (pipeline/follow.hpp) and, when a
// start request came meanwhile, exactly one more; then it leaves the registry.
// Safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "db/records.hpp"

namespace vedeve::app {

struct AppState;

// Starts the follower of the job's processing videos, or asks the running one for one more cycle.
// Quick: the follower's work runs on its own thread.
void follow_videos(const AppHandle& app, AppState& state, const std::string& job_id);
// Starts a follower for each job, in order, that has none yet.
void follow_processing_jobs(const AppHandle& app, AppState& state, const std::vector<std::string>& job_ids);

// The body of the follower thread, started once per registration. Tests replace it to watch the
// starts; an empty function puts the real follower back.
using FollowerTask = std::function<void(const AppHandle& app, AppState& state, const std::string& job_id)>;
void set_follower_task(FollowerTask task);

// Starts the RAW-originals uploader of the job (the row is copied), or asks its running one for
// one more pass. Nothing starts for mode "off", a job without a gallery, a signed-out account or
// unreadable destinations.
void spawn_originals(AppState& state, const db::JobRow& job);

}  // namespace vedeve::app
