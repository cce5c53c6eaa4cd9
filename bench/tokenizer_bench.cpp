// Driver of bench/tokenizer.sh: loads a tokenizer.json file and encodes the queries of a JSON list,
// one after the other with the special tokens; prints
// {"load_s": …, "rss_growth_bytes": …, "encode_s": …} like the reference tokenizer's side.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "search/tokenizer.hpp"

using namespace vedeve;

namespace {

// Peak resident memory of this process so far (VmHWM), in bytes.
long long peak_rss() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return 0;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tokenizer_bench TOKENIZER_JSON QUERIES_JSON\n");
        return 2;
    }
    std::ifstream in(argv[2]);
    auto queries = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {})).get<std::vector<std::string>>();

    long long before = peak_rss();
    auto start = std::chrono::steady_clock::now();
    auto tok = search::Tokenizer::load(argv[1]);
    double load_s = seconds_since(start);
    long long growth = peak_rss() - before;
    if (!tok) {
        std::fprintf(stderr, "%s\n", tok.error().c_str());
        return 1;
    }
    start = std::chrono::steady_clock::now();
    std::size_t ids = 0;
    for (const auto& q : queries) {
        auto r = tok->encode(q, true);
        if (!r) {
            std::fprintf(stderr, "%s\n", r.error().c_str());
            return 1;
        }
        ids += r->size();
    }
    double encode_s = seconds_since(start);
    std::fprintf(stderr, "%zu queries, %zu ids\n", queries.size(), ids);
    std::printf("{\"load_s\": %.4f, \"rss_growth_bytes\": %lld, \"encode_s\": %.4f}\n", load_s, growth, encode_s);
    return 0;
}
