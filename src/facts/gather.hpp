// Facts gathering over a whole source: every file's capture record ("dates") and the face count
// of each shot the people filter needs ("people"), read in parallel through the shared
// source-facts cache, with progress reports and cancellation by a newer request. Synchronous:
// callers run it on a blocking thread. Several calls may run at once over one cache.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "capture/record.hpp"
#include "facts/cache.hpp"
#include "facts/progress.hpp"
#include "scan/walk.hpp"
#include "util/result.hpp"

namespace vedeve::filter {

// Capture records by relative path.
using Captures = std::unordered_map<std::string, capture::Capture>;

// The capture record of every file (at most 4 reading threads); "cancelled" when superseded.
Result<Captures> read_captures(const std::filesystem::path& root, const std::vector<scan::ScannedFile>& files,
                               Cache& cache, const ProgressFn& progress, const CancelFn& cancelled);

}  // namespace vedeve::filter
