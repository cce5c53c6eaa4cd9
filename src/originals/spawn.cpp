#include "originals/spawn.hpp"

#include <cstdio>

#include "pipeline/not_built.hpp"

namespace vedeve::originals {

void spawn(const pipeline::Env&, const db::JobRow& job, const std::vector<std::string>&) {
    std::fprintf(stderr, "originals: job %s: %s\n", job.id.c_str(), pipeline::kNotBuilt);
}

}  // namespace vedeve::originals
