// Drives the speed tests as the commands do, with the real clock, and prints one figure.
// Usage: speed_bench block FILE   writes the drive test's 8 MiB block to FILE
//        speed_bench drive FOLDER "drive_speed" in FOLDER: megabytes per second
//        speed_bench network BASE "speed_test" against BASE: download megabits per second
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/fs.hpp"
#include "platform/remotes.hpp"
#include "speed/network.hpp"
#include "speed/storage.hpp"

using namespace vedeve;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: speed_bench block FILE | drive FOLDER | network BASE\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "block") {
        const std::string block = speed::drive_test_block();
        std::ofstream(argv[2], std::ios::binary).write(block.data(), static_cast<std::streamsize>(block.size()));
        return 0;
    }
    if (mode == "drive") {
        auto rate = speed::drive_speed(argv[2], platform::real_fs());
        if (!rate) {
            std::fprintf(stderr, "drive_speed failed: %s\n", rate.error().display().c_str());
            return 1;
        }
        std::printf("%.3f\n", *rate);
        return 0;
    }
    if (mode == "network") {
        platform::allow_loopback_http();  // the benchmark's fake speaks plain http on 127.0.0.1
        speed::NetOptions options;
        options.base = argv[2];
        auto result = speed::run(options);
        if (!result) {
            std::fprintf(stderr, "speed_test failed: %s\n", result.error().display().c_str());
            return 1;
        }
        std::printf("%.3f\n", result->download_mbps);
        return 0;
    }
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
}
