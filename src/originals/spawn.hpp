// The start of a job's RAW-originals upload to its gallery. Safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "db/records.hpp"
#include "pipeline/env.hpp"

namespace vedeve::originals {

// Claims the job in the context's claim set and starts its uploader with the context's store,
// gallery client, address and token, cull engine and previews folder; when a task already holds
// the job it is asked for one more pass instead. A context without a claim set or without a
// gallery address, a job in mode "off" or without a gallery start nothing.
void spawn(const pipeline::Env& env, const db::JobRow& job, const std::vector<std::string>& destinations);

}  // namespace vedeve::originals
