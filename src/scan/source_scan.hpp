// The blocking halves of the "scan_source" and "source_events" commands. A request carries its
// generation; once its counter moves on (a newer request of the same kind) it stops reading facts
// and fails with "cancelled". A scan that needs facts first waits for a warm-up of the same
// source, so no file is read twice. Run on a blocking thread; several may run at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "facts/cache.hpp"
#include "facts/events.hpp"
#include "facts/progress.hpp"
#include "filter/filters.hpp"
#include "scan/summary.hpp"
#include "scan/warming.hpp"
#include "util/result.hpp"

namespace vedeve::scan {

// Waits, polling every 150 ms, while a warm-up of `path` is reading facts this scan needs.
void wait_for_warming(const std::filesystem::path& path, const filter::Filters& filters, Warming& warming,
                      const std::atomic<std::uint64_t>& counter, std::uint64_t gen);

Result<ScanSummary> scan_source(const std::string& path, const filter::Filters& filters, filter::Cache& cache,
                                const std::atomic<std::uint64_t>& counter, std::uint64_t gen, Warming& warming,
                                const filter::ProgressFn& progress);

// The gap a request asks for: 10,800 s when none, never less than 60 s.
std::int64_t events_gap(std::optional<std::int64_t> requested);

Result<filter::SourceEvents> source_events(const std::string& path, std::int64_t gap, filter::Cache& cache,
                                           const std::atomic<std::uint64_t>& counter, std::uint64_t gen,
                                           const filter::ProgressFn& progress);

}  // namespace vedeve::scan
