/*
 * Runs a scan as a chain: list the source, wait for a warm-up that is reading the same facts,
 * gather what the filters need, apply them and summarise. The event request lists the source,
 * reads its capture records and groups them by a time gap. Both pass a test of the request counter
 * to the fact readers, so a newer request stops the reading.
 */
#include "scan/source_scan.hpp"

#include <chrono>
#include <thread>

#include "facts/gather.hpp"
#include "filter/keep.hpp"
#include "scan/walk.hpp"

namespace vedeve::scan {

namespace {

constexpr auto kWarmingPoll = std::chrono::milliseconds(150);
constexpr std::int64_t kDefaultGap = 10800;
constexpr std::int64_t kMinGap = 60;

// An empty slot matches no path; otherwise both sides are compared by their path key rather than
// by their raw spelling.
bool same_source(const Warming::Slot& slot, const std::filesystem::path& path) {
    return slot && filter::path_key(slot->first) == filter::path_key(path);
}

}  // namespace

void wait_for_warming(const std::filesystem::path& path, const filter::Filters& filters, Warming& warming,
                      const std::atomic<std::uint64_t>& counter, std::uint64_t gen) {
    const bool dates = filters.events || filters.range || filters.cameras;
    while (true) {
        if (!same_source(*warming.running.lock(), path)) return;
        if (filters.people == filter::People::All) {
            if (!dates) return;  // no facts needed
            // Copied so that the lock on this slot is released before the other is taken; the two
            // are not held together here.
            Warming::Slot running = *warming.running.lock();
            if (same_source(running, path)) {
                // Only capture records are needed: stop once this warm-up has cached them all.
                Warming::Slot dated = *warming.dated.lock();
                // The generations must match as well as the paths. A dated slot left by generation
                // 3 says nothing about generation 4 of the same source, so the wait goes on.
                if (same_source(dated, path) && dated->second == running->second) return;
            }
        }
        // A superseded request stops waiting without an error; the cancel test given to the fact
        // reader sees the same counter.
        if (counter.load() != gen) return;
        std::this_thread::sleep_for(kWarmingPoll);
    }
}

Result<ScanSummary> scan_source(const std::string& path, const filter::Filters& filters, filter::Cache& cache,
                                const std::atomic<std::uint64_t>& counter, std::uint64_t gen, Warming& warming,
                                const filter::ProgressFn& progress) {
    auto listing = TRY(walk(path));
    wait_for_warming(path, filters, warming, counter, gen);
    auto facts = TRY(filter::gather(path, listing.files, filters, cache, progress,
                                    [&] { return counter.load() != gen; }));
    auto kept = filter::keep(listing.files, filters, facts);
    return summarize(path, listing, kept, filters, facts);
}

std::int64_t events_gap(std::optional<std::int64_t> requested) {
    if (!requested) return kDefaultGap;
    // Zero and negative requests also end up at the minimum: 59 gives 60, while 61 is kept.
    return *requested < kMinGap + 1 ? kMinGap : *requested;
}

Result<filter::SourceEvents> source_events(const std::string& path, std::int64_t gap, filter::Cache& cache,
                                           const std::atomic<std::uint64_t>& counter, std::uint64_t gen,
                                           const filter::ProgressFn& progress) {
    auto listing = TRY(walk(path));
    auto captures = TRY(filter::read_captures(path, listing.files, cache, progress,
                                              [&] { return counter.load() != gen; }));
    return filter::group_events(listing.files, captures, gap);
}

}  // namespace vedeve::scan
