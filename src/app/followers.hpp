// The followers of videos still processing at the gallery service: one per job, registered in
// AppState::video_followers so a second one never starts for the same job. Video publishing is
// not part of this build: the first request for a job claims it, says so on standard error and
// starts nothing; later requests for the job are silent.
// Safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "app/app.hpp"
#include "db/records.hpp"

namespace vedeve::app {

// Starts the follower of the job's processing videos.
void follow_videos(const AppHandle& app, AppState& state, const std::string& job_id);
// Starts a follower for each job, in order, that has none yet.
void follow_processing_jobs(const AppHandle& app, AppState& state, const std::vector<std::string>& job_ids);

// Starts the RAW-originals uploader of the job (the row is copied), or asks its running one for
// one more pass. Nothing starts for mode "off", a job without a gallery, a signed-out account or
// unreadable destinations.
void spawn_originals(AppState& state, const db::JobRow& job);

}  // namespace vedeve::app
