#include "originals/resume.hpp"

#include "db/store.hpp"
#include "originals/spawn.hpp"

namespace vedeve::originals {

void resume(const pipeline::Env& env) {
    auto jobs = env.store->jobs_with_originals();
    if (!jobs) return;
    for (const auto& job_id : *jobs) {
        auto job = env.store->job(job_id);
        if (!job || job->status == "paused" || job->status == "queued" || job->status == "running") continue;
        auto destinations = env.store->destinations(job_id);
        if (!destinations) continue;
        spawn(env, *job, *destinations);
    }
}

}  // namespace vedeve::originals
