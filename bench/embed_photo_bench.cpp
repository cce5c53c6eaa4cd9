// Photo embedding benchmark driver: `Search::embed_photo` and `Search::record` of every JPEG in a
// folder, one at a time as the indexer does (decode at 768, thumbnail, resize, patch fill, the
// vision and text runs, the record in "search.db"), on the model in DATA/models. Prints
// "photos N seconds S".
// Usage: embed_photo_bench LIBRARY DATA CACHE PHOTOS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "search/search.hpp"

using namespace vedeve;
namespace fs = std::filesystem;

namespace {

int fail_with(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: embed_photo_bench LIBRARY DATA CACHE PHOTOS\n");
        return 2;
    }
    auto service = search::Search::open(argv[1], argv[2], argv[3]);
    if (!service) return fail_with(service.error().display());
    auto& s = **service;
    auto embedder = s.embedder();
    if (!embedder) return fail_with(embedder.error().display());
    fs::create_directories(s.thumbs);

    std::vector<std::string> photos;
    for (const auto& entry : fs::directory_iterator(argv[4])) photos.push_back(entry.path().string());
    std::sort(photos.begin(), photos.end());
    if (photos.empty()) return fail_with("no photos");
    {
        auto c = s.index.lock();
        if (!c->execute_batch("INSERT INTO folders (id, path, added_at) VALUES (1, 'bench', '2026-01-01T00:00:00Z')"))
            return fail_with("couldn't add the folder");
        for (std::size_t i = 0; i < photos.size(); ++i)
            if (!c->execute("INSERT INTO photos (id, folder_id, path, size, modified) VALUES (?, 1, ?, 0, 0)",
                            static_cast<std::int64_t>(i + 1), photos[i]))
                return fail_with("couldn't add a photo");
    }

    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < photos.size(); ++i) {
        const auto id = static_cast<std::int64_t>(i + 1);
        auto vector = search::Search::embed_photo(s.thumbs, **embedder, id, photos[i]);
        if (!vector) return fail_with(photos[i] + ": " + vector.error().display());
        if (auto stored = s.record(id, vector); !stored) return fail_with(stored.error().display());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("photos %zu seconds %.3f\n", photos.size(), seconds);
    return 0;
}
