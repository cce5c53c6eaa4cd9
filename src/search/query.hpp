// What a search answers: one `Hit` per photo or select the interface lists, the ranking by score
// and the result cut that keeps either the strong hits or a few weak ones. Shared by the photo
// search and the selects search. Stateless; safe from any thread.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace vedeve::search {

// One search result. A photo of an indexed folder has its positive row id; a select has its
// negated row id and also its job (and moment, when the cull gave one).
struct Hit {
    std::int64_t id = 0;
    std::string path;
    std::string name;
    float score = 0;
    std::optional<std::string> thumb;          // the thumbnail's path, when it exists
    std::optional<std::string> thumb_version;  // its modification time, whole ms since 1970
    bool weak = false;
    std::optional<std::string> job_id;
    std::optional<std::string> job_name;
    std::optional<std::string> moment;
};

// "id", "path", "name", "score", "thumb", "thumbVersion", "weak", then "jobId", "jobName" and
// "moment" only when present.
json::Json to_json(const Hit& hit);

// A hit for `path` with `score`, its thumbnail `thumb` checked on disk now (a missing or
// unreadable file gives no thumbnail and no version, never an error).
Hit make_hit(std::int64_t id, std::string path, float score, const std::filesystem::path& thumb);

// The last component of `path` when it is an ordinary name; the whole path for a root, or a path
// ending in "..".
std::string hit_name(std::string_view path);

// The thumbnail's modification time as whole milliseconds since 1970, in decimal; none when it
// cannot be read or lies before 1970.
std::optional<std::string> thumb_version(const std::filesystem::path& thumb);

// The dot product of `query` and `stored` over their common length, summed in index order from
// zero. With vectors of unit length this is the cosine similarity.
inline float score(std::span<const float> query, std::span<const float> stored) {
    const std::size_t n = std::min(query.size(), stored.size());
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += query[i] * stored[i];
    return sum;
}

// The result cut: with a best score of at least the strong threshold, up to 60 hits reaching it;
// otherwise up to 12 reaching the weak threshold. A score below the strong threshold is "weak".
inline constexpr float kStrongThreshold = 0.5f;
inline constexpr std::size_t kStrongLimit = 60;
inline constexpr float kWeakThreshold = 0.35f;
inline constexpr std::size_t kWeakLimit = 12;

// A key whose signed order is IEEE 754's total order of the floats (-NaN < -inf < … < -0 < +0 <
// … < +inf < +NaN).
inline std::int32_t total_order_key(float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// Sorts (score, item) pairs highest score first in the total order; equal scores keep their order.
template <class T>
void rank(std::vector<std::pair<float, T>>& scored) {
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
        return total_order_key(a.first) > total_order_key(b.first);
    });
}

// Keeps the leading pairs of a ranking that the result cut lets through.
template <class T>
void cut(std::vector<std::pair<float, T>>& ranked) {
    const bool strong = !ranked.empty() && ranked.front().first >= kStrongThreshold;
    const float threshold = strong ? kStrongThreshold : kWeakThreshold;
    const std::size_t limit = strong ? kStrongLimit : kWeakLimit;
    std::size_t kept = 0;
    while (kept < ranked.size() && kept < limit && ranked[kept].first >= threshold) ++kept;
    ranked.erase(ranked.begin() + static_cast<std::ptrdiff_t>(kept), ranked.end());
}

}  // namespace vedeve::search
