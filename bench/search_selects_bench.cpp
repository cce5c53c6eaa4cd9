// Selects search over a filled index. Modes:
//   fill DATA N        opens photo search in DATA and adds N selects over 40 jobs, each with a
//                      moment, a reason and a random unit vector of the current model (fixed seed);
//                      one in 50 mentions a beach
//   query DATA ROUNDS  opens it again (no search model installed, so the words alone rank, as on a
//                      machine without the model) and prints the best of ROUNDS "search_selects"
//                      bodies for "beach" in seconds, then the number of hits
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "db/cull_records.hpp"
#include "search/search.hpp"
#include "search_bench.hpp"

using namespace vedeve;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kMoments[] = {"ceremony", "first dance", "portrait", "speech", "cake cutting", "getting ready"};
const char* const kWhys[] = {"Sharp eyes and a natural smile.", "The couple laughing together.",
                             "Good light on both faces.", "A clear frame of the moment."};

int fill(const char* data, int selects) {
    auto s = bench::open_search(data);
    auto c = s->index.lock();
    auto tx = db::Transaction::begin(*c);
    if (!tx) return 1;
    std::mt19937 rng(47);
    for (int i = 1; i <= selects; ++i) {
        const int job = i % 40;
        std::string why = kWhys[i % 4];
        if (i % 50 == 0) why += " Waves on the beach behind them.";
        auto r = c->execute(
            "INSERT INTO selects (job_id, file_id, job_name, path, size, modified, moment, why, embedding, model) "
            "VALUES (?, ?, ?, ?, 1, 0, ?, ?, ?, ?)",
            "job-" + std::to_string(job), std::int64_t{i}, "Wedding " + std::to_string(job),
            "/media/work/Wedding " + std::to_string(job) + "/Selects/IMG_" + std::to_string(i) + ".JPG",
            kMoments[i % 6], why, db::encode_embedding(bench::unit_vector(rng)), search::kModelId);
        if (!r) return 1;
    }
    return tx->commit() ? 0 : 1;
}

int query(const char* data, int rounds) {
    auto s = bench::open_search(data);
    double best = 1e9;
    std::size_t hits = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        auto found = s->search_selects("beach");
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        if (!found) {
            std::fprintf(stderr, "%s\n", found.error().display().c_str());
            return 1;
        }
        hits = found->size();
    }
    std::printf("%.6f %zu\n", best, hits);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "fill") return fill(argv[2], std::atoi(argv[3]));
    if (argc == 4 && std::string(argv[1]) == "query") return query(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: %s fill DATA SELECTS | query DATA ROUNDS\n", argv[0]);
    return 2;
}
