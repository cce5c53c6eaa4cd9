// Source warming: reads a card's facts ahead of need, while the user is still choosing what to do
// with it, so a later scan, events request or job start finds them in the source-facts cache.
// Each call starts a new generation; an older warm-up stops at its next file and reports nothing.
// `Warming` is one shared record (in AppState); its two slots have the lock "warming", never held
// together, and the generation is an atomic read without a lock. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "facts/cache.hpp"
#include "facts/progress.hpp"
#include "util/result.hpp"
#include "util/sync.hpp"

namespace vedeve::scan {

struct Warming {
    using Slot = std::optional<std::pair<std::filesystem::path, std::uint64_t>>;
    // The warm-up whose blocking work runs now.
    util::Guarded<Slot> running{"warming"};
    // The newest warm-up whose capture records are all cached; never cleared.
    util::Guarded<Slot> dated{"warming"};
    // The generation of the newest call.
    std::atomic<std::uint64_t> generation{0};

    // Starts a new generation; every older warm-up is stale from now on.
    std::uint64_t next_generation() { return generation.fetch_add(1) + 1; }
};

// The blocking warm-up of generation `gen`: walks `path`, caches every capture record and, when
// `faces` is set, every photo's face count. `progress` is called only while `gen` is the newest.
// A superseded warm-up ends without error whatever happened.
Result<void> warm_up(Warming& warming, filter::Cache& cache, const std::filesystem::path& path, std::uint64_t gen,
                     bool faces, const filter::ProgressFn& progress);

}  // namespace vedeve::scan
