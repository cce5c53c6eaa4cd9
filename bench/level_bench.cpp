// Levelling benchmark driver: runs `level::suggest` over the given pictures on one thread, as the
// "suggest_level" command does, and prints the wall time in seconds, the number of photos that got
// an angle and the peak resident memory in KiB.
// Usage: level_bench FILE...
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "level/level.hpp"
#include "media/image.hpp"

using namespace vedeve;

namespace {

long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: level_bench FILE...\n");
        return 2;
    }
    std::vector<level::Photo> photos;
    for (int i = 1; i < argc; ++i) photos.emplace_back(i, std::filesystem::path(argv[i]));
    media::vips_init();
    const auto start = std::chrono::steady_clock::now();
    const auto answers = level::suggest(photos);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::size_t angled = 0;
    for (const auto& a : answers) angled += a.angle.has_value();
    std::printf("%.3f %zu %ld\n", seconds, angled, peak_kib());
    return 0;
}
