// Collision-free target names for a job that writes straight into its destination roots: a shot
// whose target would meet a different existing file on a local destination gets the numbered
// name "{stem} ({n})" for all of its files. Reads file metadata only; writes nothing. A plain
// function of the job-start command, safe from any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/records.hpp"
#include "error/error.hpp"

namespace vedeve::db {
class Store;
}

namespace vedeve::pipeline {

// Paths that jobs not yet finished will write, in the form `free_targets` compares (the root with
// its links resolved, the rest as planned, ASCII letters lower-cased).
using PlannedTargets = std::set<std::string>;

// A path in that form: `root` / `target`.
std::string planned_key(const std::string& root, const std::string& target);

// The targets of every job that is running, paused, queued or stopped, on each of its local
// destinations. Their files may not exist yet, but they will: a new job must not plan the same
// names. Blocking: reads the store.
Result<PlannedTargets> unfinished_targets(db::Store& store);

// `planned` counts as taken as if the files were already there.
void free_targets(const std::string& source_root, const std::vector<std::string>& destinations,
                  const std::optional<SplitFolders>& split, std::vector<db::NewFile>& files,
                  const PlannedTargets& planned = {});

}  // namespace vedeve::pipeline
