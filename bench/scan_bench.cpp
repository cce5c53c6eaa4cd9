// Driver of bench/scan.sh: walks a card and reads every file's capture record through a
// source-facts cache at the given path, printing the seconds it took. Run it once on an empty
// cache file (cold) and once more on the filled one (warm, as after a restart).
#include <chrono>
#include <cstdio>

#include "facts/gather.hpp"
#include "scan/walk.hpp"

using namespace vedeve;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: scan_bench CARD CACHE_DB\n");
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    auto cache = filter::Cache::open(argv[2]);
    auto listing = scan::walk(argv[1]);
    if (!listing) {
        std::fprintf(stderr, "%s\n", listing.error().display().c_str());
        return 1;
    }
    auto captures = filter::read_captures(argv[1], listing->files, *cache, [](const filter::Progress&) {},
                                          [] { return false; });
    if (!captures) return 1;
    std::size_t exif = 0;
    for (const auto& [rel, c] : *captures) exif += c.source == capture::Source::Exif;
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "%zu files, %zu dated by EXIF\n", captures->size(), exif);
    std::printf("%.3f\n", secs);
    return 0;
}
