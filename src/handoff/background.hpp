// The background sort that "cull_handoff" starts when sorting would change something: one detached
// thread "cull-sort" per claimed job, which drops the job's cached pick, sorts the working drive,
// asks for the selects mirror and releases the job in the sorter. It keeps its own copies of
// everything it needs; errors of the sort are dropped (the next status shows the outcome).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/records.hpp"
#include "handoff/tables.hpp"
#include "pipeline/env.hpp"

namespace vedeve::handoff {

// The hand-off's context outside a running job (the commands, the start-up resume): the store, the
// previews folder, the cull engine and the selects mirror, with the removable-media roots that the
// mirror checks its drives against.
pipeline::Env handoff_env(std::shared_ptr<db::Store> store, std::shared_ptr<cull::Cull> cull,
                          std::filesystem::path previews, std::shared_ptr<Mirror> mirror);

// Starts the thread for a job that the caller has claimed in `sorter`; false when no thread could
// be started (nothing runs then, and the claim is the caller's to release).
bool spawn_background_sort(const pipeline::Env& env, std::shared_ptr<Sorter> sorter,
                           std::vector<std::string> destinations, db::JobRow job);

}  // namespace vedeve::handoff
