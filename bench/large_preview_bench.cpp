// Large cull preview benchmark driver: "cull_large_preview"'s blocking part (`cull::large_preview`)
// for every given JPEG at EDGE px, PARALLEL at a time on plain threads (as the command's blocking
// pool runs them), into an empty cache folder. The job's only destination is a cloud drive, so each
// photo is read from the source, where the files lie. Prints the wall time in seconds and the peak
// resident memory in KiB.
// Usage: large_preview_bench EDGE PARALLEL WORK FILE...   → "seconds peak"
#include <vips/vips.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cull/large_preview.hpp"
#include "db/store.hpp"
#include "media/image.hpp"

using namespace vedeve;
namespace fs = std::filesystem;

namespace {

long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

int run(std::uint32_t edge, int parallel, const fs::path& work, const std::vector<std::string>& files) {
    auto opened = db::Store::open((work / "vedeve.db").string());
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().display().c_str());
        return 1;
    }
    auto store = *opened;
    db::NewJob spec;
    spec.id = "0123456789abcdef0123456789abcdef";
    spec.source = "/";
    spec.source_label = "CARD";
    spec.folder_name = "Bench";
    spec.destinations = {"cloud:dropbox?folder=bench&label=Bench"};
    spec.cull = true;
    std::vector<db::NewFile> rows;
    for (const auto& f : files)
        rows.push_back({fs::path(f).relative_path().string(), {}, fs::file_size(f), media::Kind::Jpeg, {}, false});
    if (auto created = store->create_job(spec, rows); !created) {
        std::fprintf(stderr, "%s\n", created.error().display().c_str());
        return 1;
    }

    const fs::path previews = work / "previews";
    std::atomic<std::size_t> next{0};
    std::atomic<int> failures{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < parallel; ++i)
        threads.emplace_back([&] {
            for (std::size_t k; (k = next.fetch_add(1)) < files.size();) {
                auto made = cull::large_preview(*store, previews, spec.id, static_cast<std::int64_t>(k), edge);
                if (!made) {
                    std::fprintf(stderr, "%s: %s\n", files[k].c_str(), made.error().display().c_str());
                    failures.fetch_add(1);
                }
            }
            vips_thread_shutdown();
        });
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (cull::large_preview_renders() != files.size())
        std::fprintf(stderr, "rendered %llu of %zu\n", static_cast<unsigned long long>(cull::large_preview_renders()),
                     files.size());
    std::printf("%.3f %ld\n", elapsed, peak_kib());
    return failures.load() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: large_preview_bench EDGE PARALLEL WORK FILE...\n");
        return 2;
    }
    media::vips_init();
    return run(static_cast<std::uint32_t>(std::atoi(argv[1])), std::atoi(argv[2]), argv[3],
               std::vector<std::string>(argv + 4, argv + argc));
}
