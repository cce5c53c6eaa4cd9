// Collision-free target names for a job that writes straight into its destination roots: a shot
// whose target would meet a different existing file on a local destination gets the numbered
// name "{stem} ({n})" for all of its files. Reads file metadata only; writes nothing. A plain
// function of the job-start command, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/records.hpp"

namespace vedeve::pipeline {

void free_targets(const std::string& source_root, const std::vector<std::string>& destinations,
                  const std::optional<SplitFolders>& split, std::vector<db::NewFile>& files);

}  // namespace vedeve::pipeline
