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
#include "filter/facts.hpp"
#include "filter/filters.hpp"
#include "scan/walk.hpp"
#include "util/result.hpp"

namespace vedeve::filter {

// Capture records by relative path.
using Captures = decltype(Facts::captures);

// The capture record of every file (at most 4 reading threads); "cancelled" when superseded.
Result<Captures> read_captures(const std::filesystem::path& root, const std::vector<scan::ScannedFile>& files,
                               Cache& cache, const ProgressFn& progress, const CancelFn& cancelled);

// Exactly the facts `filters` need: capture records for the events, range and camera filters, and
// a face count per shot with a JPEG or RAW member for the people filter (on the JPEG when the
// shot has one); "cancelled" when superseded.
Result<Facts> gather(const std::filesystem::path& root, const std::vector<scan::ScannedFile>& files,
                     const Filters& filters, Cache& cache, const ProgressFn& progress, const CancelFn& cancelled);

}  // namespace vedeve::filter
