// The selects mirror of a sorted culling job: 200 selects in "Selects" on a working drive, copied
// to two empty selects-only destinations by one mirror pass. Modes:
//   setup DIR MIB   creates DIR/vedeve.db, the 200 selects (MIB MiB in all, incompressible) on
//                   DIR/drive with their digests recorded, and the empty DIR/sel1 and DIR/sel2;
//                   prints the "Selects" folder on the drive
//   run DIR         runs one pass; prints the seconds it took and the verified copies
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "copy/copy.hpp"
#include "cull/engine.hpp"
#include "db/store.hpp"
#include "handoff/mirror.hpp"
#include "handoff/tables.hpp"
#include "models/manager.hpp"
#include "pipeline/paths.hpp"
#include "support/cull_rows.hpp"

using namespace vedeve;
namespace fs = std::filesystem;

namespace {

constexpr const char* kJob = "0123456789abcdef0123456789abcdef";
constexpr int kSelects = 200;

pipeline::Env env_of(const fs::path& dir, std::shared_ptr<db::Store> store) {
    pipeline::Env env;
    env.store = std::move(store);
    env.previews = dir / "previews";
    env.cull = cull::Cull::create(models::Manager::create(dir / "models"), {});
    env.mirror = std::make_shared<handoff::Mirror>();
    return env;
}

// Incompressible bytes from a fast generator, so no layer can shortcut the copy.
void write_random(const fs::path& p, std::uint64_t bytes, std::uint64_t seed) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 17);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::uint64_t done = 0; done < bytes;) {
        for (auto& v : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        const auto n = std::min<std::uint64_t>(bytes - done, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
}

int setup(const fs::path& dir, std::uint64_t mib) {
    auto store = db::Store::open((dir / "vedeve.db").string());
    if (!store) return 1;
    testkit::CullJob job(kJob);
    job.destinations({(dir / "drive").string(), (dir / "sel1").string(), (dir / "sel2").string()},
                     {db::DestinationRole::Full, db::DestinationRole::Selects, db::DestinationRole::Selects});
    for (int i = 0; i < kSelects; ++i)
        job.photo("DCIM/IMG_" + std::to_string(1000 + i) + ".JPG").kind(media::Kind::Jpeg).at(i).override_state("keeper");
    job.write(**store);
    if (!(*store)->lock()->execute_batch(
            "UPDATE jobs SET status = 'complete'; UPDATE copies SET status = 'verified' WHERE dest_idx = 0;"
            "UPDATE files SET cull_place = 'selects';"))
        return 1;
    fs::create_directories(dir / "sel1");
    fs::create_directories(dir / "sel2");
    const auto row = *(*store)->job(kJob);
    const std::uint64_t each = (mib << 20) / kSelects;
    const auto files = *(*store)->files(kJob);
    for (const auto& f : files) {
        const auto p = *pipeline::placed_path((dir / "drive").string(), row, f.rel_path, f.kind, "selects");
        write_random(p, each, static_cast<std::uint64_t>(f.id));
        auto hash = copy::hash_file(p);
        if (!hash || !(*store)->record_source_hash(kJob, f.id, *hash)) return 1;
    }
    std::printf("%s\n", pipeline::handoff_folder((dir / "drive").string(), row, "Selects")->c_str());
    return 0;
}

int run(const fs::path& dir) {
    auto store = db::Store::open((dir / "vedeve.db").string());
    if (!store) return 1;
    const auto env = env_of(dir, *store);
    const auto job = *(*store)->job(kJob);
    const auto destinations = *(*store)->destinations(kJob);
    const auto start = std::chrono::steady_clock::now();
    auto pass = handoff::mirror_pass(env, destinations, job);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!pass) return 1;
    const auto verified = (*store)->lock()->query_value<std::int64_t>(
        "SELECT COUNT(*) FROM copies WHERE dest_idx > 0 AND status = 'verified'");
    std::printf("%.3f %lld\n", took.count(), static_cast<long long>(verified ? *verified : -1));
    return verified && *verified == 2 * kSelects ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "setup" && argc == 4) return setup(argv[2], std::strtoull(argv[3], nullptr, 10));
    if (mode == "run" && argc == 3) return run(argv[2]);
    std::fprintf(stderr, "usage: mirror_bench setup DIR MIB | run DIR\n");
    return 2;
}
