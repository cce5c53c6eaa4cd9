/*
 * Reads each job again by its id before judging it, so the status that counts is newer than the
 * job list.
 */
#include "originals/resume.hpp"

namespace vedeve::originals {

void resume(db::Store& store, const std::function<void(const db::JobRow&)>& start) {
    auto jobs = store.jobs_with_originals();
    if (!jobs) return;
    for (const auto& job_id : *jobs) {
        auto job = store.job(job_id);
        if (!job || job->status == "paused" || job->status == "queued" || job->status == "running") continue;
        start(*job);
    }
}

}  // namespace vedeve::originals
