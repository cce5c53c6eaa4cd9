// Query embedding benchmark driver: `Embedder::embed_query` on each query (trimming, the search
// template, tokenizing, the cut, the "query session" slot and lock, the tensors and the
// normalisation) against a bare run of a session of the same text model, opened alike, on ids
// tokenized beforehand, in the same process, one query at a time. Prints "embed S bare S".
// Usage: query_embed_bench LIBRARY MODEL_DIR QUERIES   (QUERIES: a JSON list of query texts)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "models/onnx.hpp"
#include "search/embed.hpp"
#include "util/json.hpp"

using namespace vedeve;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int fail_with(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: query_embed_bench LIBRARY MODEL_DIR QUERIES\n");
        return 2;
    }
    if (auto started = models::init_runtime(argv[1]); !started) return fail_with(started.error().display());
    auto embedder = search::embed::Embedder::open(argv[2]);
    if (!embedder) return fail_with(embedder.error().display());
    auto& e = **embedder;
    std::ifstream file(argv[3]);
    std::stringstream text;
    text << file.rdbuf();
    const auto queries = json::Json::parse(text.str()).get<std::vector<std::string>>();
    if (queries.empty()) return fail_with("no queries");

    // The bare side: the same text model with the query session's settings, ids made up front.
    auto bare = search::embed::open_session(argv[2], search::embed::kTextModel, 2);
    if (!bare) return fail_with(bare.error().display());
    std::vector<std::vector<std::int64_t>> ids;
    for (const auto& q : queries) {
        auto one = e.query_ids(q);
        if (!one) return fail_with(one.error().display());
        ids.push_back(std::move(*one));
    }
    const std::vector<float> none;
    auto bare_run = [&](const std::vector<std::int64_t>& q) {
        const std::vector<std::int64_t> mask(q.size(), 1);
        const auto n = static_cast<std::int64_t>(q.size());
        return (*bare)->run({models::Input::int64s("input_ids", {1, n}, q),
                             models::Input::int64s("attention_mask", {1, n}, mask),
                             models::Input::floats("image_features", {0, 512}, none),
                             models::Input::floats("video_features", {0, 512}, none),
                             models::Input::floats("audio_features", {0, 512}, none)},
                            {"sentence_embedding"});
    };
    // One warm-up each; the embedder's also opens its query session.
    if (!e.embed_query(queries[0]) || !bare_run(ids[0])) return fail_with("warm-up failed");

    auto start = std::chrono::steady_clock::now();
    for (const auto& q : queries) {
        if (auto v = e.embed_query(q); !v) return fail_with(v.error().display());
    }
    const double embed_s = seconds_since(start);
    start = std::chrono::steady_clock::now();
    for (const auto& q : ids) {
        if (auto out = bare_run(q); !out) return fail_with(out.error());
    }
    const double bare_s = seconds_since(start);
    std::printf("embed %.3f bare %.3f\n", embed_s, bare_s);
    return 0;
}
