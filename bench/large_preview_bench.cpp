// Large cull preview benchmark driver: "cull_large_preview"'s blocking part (`cull::large_preview`)
// for every given JPEG at EDGE px, PARALLEL at a time on plain threads (as the command's blocking
// pool runs them), into an empty cache folder. The job's only destination is a cloud drive, so each
// photo is read from the source, where the files lie. Prints the wall time in seconds and the peak
// resident memory in KiB.
// Usage: large_preview_bench EDGE PARALLEL WORK FILE...   → "seconds peak"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cull/large_preview.hpp"
#include "media/image.hpp"
#include "preview_job.hpp"

using namespace vedeve;
namespace fs = std::filesystem;

namespace {

int run(std::uint32_t edge, int parallel, const fs::path& work, const std::vector<std::string>& files) {
    auto job = bench::open_preview_job(work, files, [](db::NewJob& spec) { spec.cull = true; });
    if (!job) return 1;
    const fs::path previews = work / "previews";
    const auto start = std::chrono::steady_clock::now();
    const int failures = bench::run_parallel(parallel, files.size(), [&](std::size_t k) {
        auto made = cull::large_preview(*job->store, previews, job->spec.id, static_cast<std::int64_t>(k), edge);
        if (!made) std::fprintf(stderr, "%s: %s\n", files[k].c_str(), made.error().display().c_str());
        return bool(made);
    });
    const double elapsed = bench::seconds_since(start);
    if (cull::large_preview_renders() != files.size())
        std::fprintf(stderr, "rendered %llu of %zu\n", static_cast<unsigned long long>(cull::large_preview_renders()),
                     files.size());
    std::printf("%.3f %ld\n", elapsed, bench::peak_kib());
    return failures ? 1 : 0;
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
