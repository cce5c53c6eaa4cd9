// Photo decoding benchmark driver: decodes the given JPEG files with `media::decode_reduced` or
// renders them with `media::render_preview`, PARALLEL at a time on plain threads (as the job's
// workers do), and prints the wall time in seconds and the peak resident memory in KiB.
// Usage: decode_bench reduced|preview SIDE PARALLEL FILE...   (VIPS_THREADS=n overrides libvips's
// own thread count after set-up, to compare settings)
#include <vips/vips.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "media/decode.hpp"
#include "media/image.hpp"
#include "media/preview.hpp"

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
    if (argc < 5) {
        std::fprintf(stderr, "usage: decode_bench reduced|preview SIDE PARALLEL FILE...\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int side = std::atoi(argv[2]);
    const int parallel = std::atoi(argv[3]);
    std::vector<std::string> files(argv + 4, argv + argc);
    media::vips_init();
    if (const char* threads = std::getenv("VIPS_THREADS")) vips_concurrency_set(std::atoi(threads));

    std::atomic<std::size_t> next{0};
    std::atomic<int> failures{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int i = 0; i < parallel; ++i) {
        workers.emplace_back([&] {
            for (std::size_t k; (k = next.fetch_add(1)) < files.size();) {
                bool ok = mode == "reduced"
                              ? bool(media::decode_reduced(files[k], media::Kind::Jpeg, side))
                              : bool(media::render_preview(files[k], media::Kind::Jpeg, side, 85, 0, 0));
                if (!ok) failures.fetch_add(1);
            }
            vips_thread_shutdown();
        });
    }
    for (auto& w : workers) w.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failures.load() != 0) {
        std::fprintf(stderr, "%d files failed\n", failures.load());
        return 1;
    }
    std::printf("%.3f %ld\n", seconds, peak_kib());
    return 0;
}
