// The start of a job's RAW-originals upload to its gallery. Safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "db/records.hpp"
#include "pipeline/env.hpp"

namespace vedeve::originals {

// Claims the job and starts its upload task, once per job. RAW-originals uploads are not part of
// this build: this says so on standard error and starts nothing.
void spawn(const pipeline::Env& env, const db::JobRow& job, const std::vector<std::string>& destinations);

}  // namespace vedeve::originals
