// The upload hashes, measured: XXH3-128 and the provider hash of FILE, fed in 8 MiB reads as the
// upload engine feeds them. Prints "seconds xxh3 provider_hash".
//   cloud_hashes_bench PROVIDER FILE
// PROVIDER is "dropbox", "box" or "gdrive".
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cloud/hashes.hpp"

using namespace vedeve;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: cloud_hashes_bench PROVIDER FILE\n");
        return 2;
    }
    auto provider = cloud::Provider::from_destination_key(argv[1]);
    if (!provider) {
        std::fprintf(stderr, "unknown provider %s\n", argv[1]);
        return 2;
    }
    const std::filesystem::path file = argv[2];
    const auto size = std::filesystem::file_size(file);
    const auto start = std::chrono::steady_clock::now();
    cloud::Hashes hashes(*provider);
    if (auto moved = hashes.advance_to(file, size); !moved) {
        std::fprintf(stderr, "%s\n", moved.error().c_str());
        return 1;
    }
    const auto sums = std::move(hashes).finish();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f %s %s\n", took.count(), sums.xxh3.c_str(), sums.provider.c_str());
    return 0;
}
