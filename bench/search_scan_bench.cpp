// Folder scan benchmark driver: the walk of one searched folder and the update of its rows in
// "search.db", as the indexer runs them, twice: a first run that inserts every photo and a second
// that finds nothing changed. Prints "first S second S photos N".
// Usage: search_scan_bench DATA TREE
#include <chrono>
#include <cstdio>
#include <string>

#include "search/scan.hpp"
#include "search/search.hpp"

using namespace vedeve;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: search_scan_bench DATA TREE\n");
        return 2;
    }
    auto service = search::Search::open("", argv[1], argv[1]);
    if (!service) {
        std::fprintf(stderr, "%s\n", service.error().display().c_str());
        return 1;
    }
    auto& s = **service;
    {
        auto c = s.index.lock();
        if (!c->execute("INSERT INTO folders (id, path, added_at) VALUES (1, ?, 'now')", std::string(argv[2]))) return 1;
    }
    double seconds[2] = {};
    std::size_t photos = 0;
    for (double& taken : seconds) {
        const auto start = std::chrono::steady_clock::now();
        if (!search::folder_present(argv[2])) return 1;
        const auto walk = search::scan(argv[2], s.cancel);
        auto deleted = s.index.update_folder(1, walk.seen, walk.complete);
        if (!deleted) {
            std::fprintf(stderr, "%s\n", deleted.error().display().c_str());
            return 1;
        }
        s.remove_thumbs(*deleted);
        taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        photos = walk.seen.size();
    }
    std::printf("first %.3f second %.3f photos %zu\n", seconds[0], seconds[1], photos);
    return 0;
}
