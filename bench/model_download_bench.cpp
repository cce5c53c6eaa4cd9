// Downloads one model file through the model downloader (TLS, streamed to a ".part" file, hashed
// and renamed) and prints the seconds it took.
// Usage: model_download_bench URL SIZE SHA256 CA_FILE FOLDER
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "models/download.hpp"
#include "util/http.hpp"

using namespace vedeve;

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: model_download_bench URL SIZE SHA256 CA_FILE FOLDER\n");
        return 2;
    }
    if (auto trusted = http::set_extra_ca_file(argv[4]); !trusted) {
        std::fprintf(stderr, "%s\n", trusted.error().c_str());
        return 1;
    }
    models::FileSpec file{"model.bin", argv[3], {{std::nullopt, argv[1]}}, std::strtoull(argv[2], nullptr, 10)};
    models::ModelSpec spec{"bench@1", {file}, "Benchmark model.\n"};
    auto start = std::chrono::steady_clock::now();
    auto done = models::download_model(argv[5], spec, {}, {});
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!done) {
        std::fprintf(stderr, "download failed: %s\n", done.error().display().c_str());
        return 1;
    }
    std::printf("%.3f\n", secs);
    return 0;
}
