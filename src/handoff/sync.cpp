#include "handoff/sync.hpp"

#include <cstdio>

#include "pipeline/not_built.hpp"

namespace vedeve::handoff {

Result<SyncOutcome> sync(const pipeline::Env&, const std::vector<std::string>&, const db::JobRow&) {
    return fail(pipeline::kNotBuilt);
}

void spawn_mirror(const pipeline::Env&, const std::vector<std::string>&, const db::JobRow& job) {
    std::fprintf(stderr, "handoff mirror: job %s: %s\n", job.id.c_str(), pipeline::kNotBuilt);
}

}  // namespace vedeve::handoff
