// The search status over a filled index. Modes:
//   fill DATA F N   opens photo search in DATA and adds F folders of N photos each: half of them
//                   with a 2 KiB vector of the current model, one in twenty with an error
//   status DATA R   opens it again and prints the seconds that R calls of the status took
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "search/search.hpp"

using namespace vedeve;

namespace {

std::shared_ptr<search::Search> open(const char* data) {
    auto s = search::Search::open("", data, std::string(data) + "/cache");
    if (!s) {
        std::fprintf(stderr, "%s\n", s.error().display().c_str());
        std::exit(1);
    }
    return *s;
}

int fill(const char* data, int folders, int photos) {
    auto s = open(data);
    auto c = s->index.lock();
    auto tx = db::Transaction::begin(*c);
    if (!tx) return 1;
    const db::Blob vector(2048, 0x3f);
    for (int f = 0; f < folders; ++f) {
        std::string folder = "/Volumes/Archive/" + std::to_string(f);
        if (!c->execute("INSERT INTO folders (path, added_at) VALUES (?1, '2026-01-01T00:00:00Z')", folder)) return 1;
        auto id = *c->query_value<std::int64_t>("SELECT last_insert_rowid()");
        for (int p = 0; p < photos; ++p) {
            std::string path = folder + "/IMG_" + std::to_string(p) + ".jpg";
            bool indexed = p % 2 == 0, failed = p % 20 == 1;
            auto r = c->execute(
                "INSERT INTO photos (folder_id, path, size, modified, embedding, error, model) VALUES (?1, ?2, 1, 0, ?3, ?4, ?5)",
                id, path, indexed ? std::optional<db::Blob>(vector) : std::nullopt,
                failed ? std::optional<std::string>("unreadable") : std::nullopt,
                indexed ? std::optional<std::string>(search::kModelId) : std::nullopt);
            if (!r) return 1;
        }
    }
    return tx->commit() ? 0 : 1;
}

int status(const char* data, int rounds) {
    auto s = open(data);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        if (!s->status()) return 1;
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.4f\n", took.count());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "fill") return fill(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc == 4 && std::string(argv[1]) == "status") return status(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: %s fill DATA FOLDERS PHOTOS | status DATA ROUNDS\n", argv[0]);
    return 2;
}
