// Copies and verifies every file of a source folder to one or more destination folders the way a
// job pass does: one thread per destination, one file at a time, each reading the source itself;
// every copy is staged, persisted and read back from the medium. Prints the seconds taken.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "copy/copy.hpp"

namespace fs = std::filesystem;
using namespace vedeve;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SOURCE DEST...\n", argv[0]);
        return 2;
    }
    const fs::path source = argv[1];
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(source))
        if (e.is_regular_file()) files.push_back(fs::relative(e.path(), source));

    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int d = 2; d < argc; ++d) {
        const fs::path root = argv[d];
        workers.emplace_back([&, root] {
            std::atomic<std::uint64_t> counter{0};
            for (const auto& rel : files) {
                auto staged = copy::stage(source / rel, root / rel, root, counter);
                auto hash = staged ? copy::persist(std::move(*staged))
                                   : Result<std::string>(Err(staged.error()));
                auto back = hash ? copy::hash_file(root / rel, copy::ReadFrom::medium) : hash;
                if (!hash || !back || *back != *hash) {
                    std::fprintf(stderr, "%s: %s\n", (root / rel).c_str(),
                                 !hash ? hash.error().display().c_str() : "verify failed");
                    ++failures;
                }
            }
        });
    }
    for (auto& w : workers) w.join();
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f\n", secs);
    return failures == 0 ? 0 : 1;
}
