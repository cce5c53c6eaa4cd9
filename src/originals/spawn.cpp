#include "originals/spawn.hpp"

#include "originals/uploader.hpp"

namespace vedeve::originals {

void spawn(const pipeline::Env& env, const db::JobRow& job, const std::vector<std::string>& destinations) {
    if (!env.originals || job.originals == db::OriginalsMode::Off || job.gallery_id.empty() || env.server.empty())
        return;
    // The claim comes first: the verified copies of a running job ask for the uploader again and
    // again, and a request for a claimed job costs only the flag.
    if (!env.originals->claim(job.id)) return;
    Inputs in;
    in.env = std::make_shared<const pipeline::Env>(env);
    in.job = job;
    in.destinations = destinations;
    start_claimed(env.originals, std::move(in));
}

}  // namespace vedeve::originals
