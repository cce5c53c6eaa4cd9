// Shared by the photo-search benchmark drivers: photo search opened over a data folder (the
// driver exits on failure) and random unit vectors of the search model's length.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "search/search.hpp"

namespace vedeve::bench {

inline constexpr std::size_t kDim = 512;

inline std::shared_ptr<search::Search> open_search(const char* data) {
    auto s = search::Search::open("", data, std::string(data) + "/cache");
    if (!s) {
        std::fprintf(stderr, "%s\n", s.error().display().c_str());
        std::exit(1);
    }
    return *s;
}

inline std::vector<float> unit_vector(std::mt19937& rng) {
    std::normal_distribution<float> normal;
    std::vector<float> v(kDim);
    float norm = 0;
    for (auto& x : v) {
        x = normal(rng);
        norm += x * x;
    }
    norm = std::sqrt(norm);
    for (auto& x : v) x /= norm;
    return v;
}

}  // namespace vedeve::bench
