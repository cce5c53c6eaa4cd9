/*
 * Fills the fact cache for a source ahead of a scan: capture records first, then face counts if
 * asked. Two locked slots tell a waiting scan how far it is: one names the warm-up at work, the
 * other the last one whose capture records were all read. Moving the shared generation on cancels
 * an older run and silences its progress.
 */
#include "scan/warming.hpp"

#include "facts/gather.hpp"
#include "scan/walk.hpp"

namespace vedeve::scan {

namespace {

Result<void> steps(Warming& warming, filter::Cache& cache, const std::filesystem::path& path, std::uint64_t gen,
                   bool faces, const filter::ProgressFn& progress, const filter::CancelFn& cancelled) {
    auto listing = TRY(walk(path));
    TRY(filter::read_captures(path, listing.files, cache, progress, cancelled));
    *warming.dated.lock() = std::pair{path, gen};
    if (faces) {
        // Only the people filter needs facts here, so only face counts are read.
        filter::Filters people;
        people.people = filter::People::With;
        TRY(filter::gather(path, listing.files, people, cache, progress, cancelled));
    }
    return {};
}

}  // namespace

Result<void> warm_up(Warming& warming, filter::Cache& cache, const std::filesystem::path& path, std::uint64_t gen,
                     bool faces, const filter::ProgressFn& progress) {
    *warming.running.lock() = std::pair{path, gen};
    filter::CancelFn cancelled = [&] { return warming.generation.load() != gen; };
    filter::ProgressFn report = [&](const filter::Progress& p) {
        if (warming.generation.load() == gen) progress(p);
    };
    auto result = steps(warming, cache, path, gen, faces, report, cancelled);
    {
        auto running = warming.running.lock();
        // Cleared on failure too, or scans would go on waiting. A slot already taken over by a
        // newer warm-up is left alone.
        if (*running && running->value().second == gen) running->reset();
    }
    // An error counts only while this run is current; a superseded one ends as success.
    if (!result && warming.generation.load() == gen) return result;
    return {};
}

}  // namespace vedeve::scan
