// Sidecar writing of a sorted job: 2,000 RAW photos in "Selects", half of them with a
// Lightroom-style sidecar to merge. Modes:
//   setup DIR SIDECAR   creates DIR/vedeve.db, the photos on DIR/drive and, for every second photo,
//                       a copy of SIDECAR beside it; prints the folder that holds them
//   run DIR             writes every sidecar once; prints the milliseconds it took and the problems
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cull/view.hpp"
#include "db/store.hpp"
#include "handoff/sidecars.hpp"
#include "pipeline/paths.hpp"

using namespace vedeve;
namespace fs = std::filesystem;

namespace {

constexpr const char* kJob = "0123456789abcdef0123456789abcdef";
constexpr int kPhotos = 2000;

std::string name_of(int i) { return "DCIM/IMG_" + std::to_string(1000 + i) + ".CR3"; }

void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

int setup(const fs::path& dir, const fs::path& sidecar) {
    auto store = db::Store::open((dir / "vedeve.db").string());
    if (!store) return 1;
    db::NewJob j;
    j.id = kJob;
    j.source = "/media/bench/CARD";
    j.folder_name = "Bench";
    j.job_name = "Smith";
    j.destinations = {(dir / "drive").string()};
    j.cull = true;
    std::vector<db::NewFile> files;
    for (int i = 0; i < kPhotos; ++i) files.push_back({name_of(i), {}, 30'000'000, media::Kind::Raw, {}, false});
    if (!(*store)->create_job(j, files)) return 1;
    if (!(*store)->lock()->execute_batch("UPDATE files SET cull_place = 'selects', rotate = id % 4")) return 1;
    std::ifstream in(sidecar, std::ios::binary);
    std::stringstream existing;
    existing << in.rdbuf();
    const auto job = *(*store)->job(kJob);
    // A RAW's head: a little-endian TIFF header whose IFD0 holds Orientation 6, then padding.
    const std::string head("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
    for (int i = 0; i < kPhotos; ++i) {
        const auto photo = *pipeline::placed_path(j.destinations[0], job, name_of(i), media::Kind::Raw, "selects");
        write(photo, head + std::string(64 * 1024, '\0'));
        if (i % 2) write(fs::path(photo).replace_extension("xmp"), existing.str());
    }
    std::printf("%s\n", pipeline::placed_path(j.destinations[0], job, "DCIM", media::Kind::Raw, "selects")->c_str());
    return 0;
}

int run(const fs::path& dir) {
    auto store = db::Store::open((dir / "vedeve.db").string());
    if (!store) return 1;
    const auto job = *(*store)->job(kJob);
    const auto files = *(*store)->files(kJob);
    std::vector<cull::CullPhoto> photos;
    for (const auto& f : files) {
        cull::CullPhoto p;
        p.id = f.id;
        p.state = f.id % 3 ? cull_pick::CullState::Keeper : cull_pick::CullState::Reject;
        p.reasons = {cull_pick::Reason::Soft};
        p.score = 0.25 * static_cast<double>(f.id % 9);
        p.stack_id = static_cast<std::size_t>(f.id / 4);
        p.faces = static_cast<std::uint32_t>(f.id % 3);
        p.moment = "first look";
        photos.push_back(p);
    }
    std::vector<std::string> problems;
    const auto start = std::chrono::steady_clock::now();
    handoff::write_sidecars(**store, job, files, photos, (dir / "drive").string(), problems);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("%.1f %zu\n", took.count(), problems.size());
    return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "setup" && argc == 4) return setup(argv[2], argv[3]);
    if (mode == "run" && argc == 3) return run(argv[2]);
    std::fprintf(stderr, "usage: sidecars_bench setup DIR SIDECAR | run DIR\n");
    return 2;
}
