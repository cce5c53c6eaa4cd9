#include "app/followers.hpp"

#include <cstdio>

#include "app/command.hpp"
#include "app/state.hpp"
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

}  // namespace vedeve::app
