// The hand-off status of a sorted 2,000-photo job (1,000 RAW+JPEG pairs on a working drive, a
// selects-only destination), with the job's pick cached. Modes:
//   setup DIR          creates DIR/vedeve.db and the photos on DIR/drive and sorts them once
//   status DIR RUNS    runs RUNS statuses after a first one that caches the pick; prints the
//                      median in milliseconds, the photos in "Selects" and the problems
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cull/engine.hpp"
#include "db/store.hpp"
#include "handoff/status.hpp"
#include "handoff/sync.hpp"
#include "models/manager.hpp"
#include "pipeline/paths.hpp"
#include "support/cull_rows.hpp"

using namespace vedeve;
namespace fs = std::filesystem;

namespace {

// Both modes use this id, so a later `status` process finds the job that `setup` stored in the
// same database.
constexpr const char* kJob = "0123456789abcdef0123456789abcdef";
constexpr int kPairs = 1000;

// Everything hangs off `dir`, so `setup` and `status` work with the same previews and models
// folders although they run as separate processes. The caller keeps its own reference to the
// store.
pipeline::Env env_of(const fs::path& dir, std::shared_ptr<db::Store> store) {
    pipeline::Env env;
    env.store = std::move(store);
    env.previews = dir / "previews";
    env.cull = cull::Cull::create(models::Manager::create(dir / "models"), {});
    return env;
}

// Writes the job rows first, then puts a small file wherever the rows say a photo lies, and lets
// one `handoff::sync` do the sorting. Returns 0 only when that sync succeeds and reports no
// problems.
int setup(const fs::path& dir) {
    auto store = db::Store::open((dir / "vedeve.db").string());
    if (!store) return 1;
    testkit::CullJob job(kJob);
    job.destinations({(dir / "drive").string(), (dir / "selects").string()},
                     {db::DestinationRole::Full, db::DestinationRole::Selects});
    for (int i = 0; i < kPairs; ++i) {
        const auto stem = "DCIM/IMG_" + std::to_string(1000 + i);
        // Every third pair is a reject, starting with the first: i = 0, 3, ..., 999 gives 334
        // rejected pairs and 666 kept ones, which is 1,332 keeper photos. Both files of a pair get
        // the same state and time.
        const auto state = i % 3 ? "keeper" : "reject";
        job.photo(stem + ".CR3").kind(media::Kind::Raw).at(1000 + i).override_state(state);
        job.photo(stem + ".JPG").kind(media::Kind::Jpeg).at(1000 + i).override_state(state);
    }
    job.write(**store);
    // No copy run takes place here, so the rows are set by hand to the state of a finished job
    // before the sync reads them.
    if (!(*store)->lock()->execute_batch("UPDATE jobs SET status = 'complete'; UPDATE copies SET status = 'verified';"))
        return 1;
    const auto row = *(*store)->job(kJob);
    const auto files = *(*store)->files(kJob);
    for (const auto& f : files) {
        // `std::nullopt` asks for the path of a photo that has no cull place yet, so the sync
        // starts from an unsorted drive.
        const auto p = *pipeline::placed_path((dir / "drive").string(), row, f.rel_path, f.kind, std::nullopt);
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "photo";
    }
    const auto env = env_of(dir, *store);
    auto sorted = handoff::sync(env, *(*store)->destinations(kJob), row);
    return sorted && sorted->problems.empty() ? 0 : 1;
}

int status(const fs::path& dir, int runs) {
    auto store = db::Store::open((dir / "vedeve.db").string());
    if (!store) return 1;
    const auto env = env_of(dir, *store);
    const auto job = *(*store)->job(kJob);
    const auto destinations = *(*store)->destinations(kJob);
    // Kept outside the timed loop, and its result also supplies the photo and problem counts
    // printed at the end.
    auto first = handoff::status(env, destinations, job);
    if (!first) return 1;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto s = handoff::status(env, destinations, job);
        // The time is taken before the result is checked, so only the call itself is measured.
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        if (!s) return 1;
        times.push_back(took.count());
    }
    // The middle element needs sorted times. With an even count it is the upper of the two middle
    // ones: for 4 runs, index 2.
    std::sort(times.begin(), times.end());
    std::printf("%.2f %lld %zu\n", times[times.size() / 2], static_cast<long long>(first->selects->photos),
                first->problems.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "setup" && argc == 3) return setup(argv[2]);
    if (mode == "status" && argc == 4) return status(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: handoff_status_bench setup DIR | status DIR RUNS\n");
    return 2;
}
