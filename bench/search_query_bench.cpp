// Photo search over a filled index. Modes:
//   fill DATA N      opens photo search in DATA and adds N photos with random unit vectors of the
//                    current model (fixed seed)
//   query DATA ROUNDS  opens it again and prints, in seconds: the first search (with its fill of
//                    the vector cache from "search.db"), the best of ROUNDS warm searches, and the
//                    best of ROUNDS brute-force passes of the dot product over the same vectors in
//                    one contiguous float array. The query vector is photo N / 2's own vector, so
//                    every search keeps one strong hit.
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

using bench::kDim;

int fill(const char* data, int photos) {
    auto s = bench::open_search(data);
    auto c = s->index.lock();
    auto tx = db::Transaction::begin(*c);
    if (!tx) return 1;
    if (!c->execute("INSERT INTO folders (id, path, added_at) VALUES (1, '/Volumes/Archive', '2026-01-01T00:00:00Z')"))
        return 1;
    std::mt19937 rng(46);
    for (int p = 1; p <= photos; ++p) {
        auto r = c->execute(
            "INSERT INTO photos (id, folder_id, path, size, modified, embedding, model) VALUES (?, 1, ?, 1, 0, ?, ?)",
            std::int64_t{p}, "/Volumes/Archive/IMG_" + std::to_string(p) + ".JPG", db::encode_embedding(bench::unit_vector(rng)),
            search::kModelId);
        if (!r) return 1;
    }
    return tx->commit() ? 0 : 1;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int query(const char* data, int rounds) {
    auto s = bench::open_search(data);
    auto vectors = s->index.vectors();
    if (!vectors || vectors->empty()) return 1;
    const auto middle = vectors->vector(vectors->size() / 2);
    const std::vector<float> q(middle.begin(), middle.end());
    // The brute force's own copy, one row of kDim floats per photo.
    const std::vector<float> flat(vectors->values().begin(), vectors->values().end());
    const std::size_t n = flat.size() / kDim;

    auto start = Clock::now();
    auto first = s->search_vector(q);
    const double cold = seconds_since(start);
    if (!first || first->size() != 1) return 1;

    double warm = 1e9, brute = 1e9;
    std::vector<float> scores(n);
    float best = 0;
    for (int r = 0; r < rounds; ++r) {
        start = Clock::now();
        auto hits = s->search_vector(q);
        warm = std::min(warm, seconds_since(start));
        if (!hits || hits->size() != 1) return 1;

        start = Clock::now();
        for (std::size_t i = 0; i < n; ++i) {
            const float* v = flat.data() + i * kDim;
            float sum = 0;
            for (std::size_t k = 0; k < kDim; ++k) sum += q[k] * v[k];
            scores[i] = sum;
        }
        brute = std::min(brute, seconds_since(start));
        best = std::max(best, *std::max_element(scores.begin(), scores.end()));
    }
    if (best < 0.99f) return 1;
    std::printf("%.6f %.6f %.6f\n", cold, warm, brute);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "fill") return fill(argv[2], std::atoi(argv[3]));
    if (argc == 4 && std::string(argv[1]) == "query") return query(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: %s fill DATA PHOTOS | query DATA ROUNDS\n", argv[0]);
    return 2;
}
