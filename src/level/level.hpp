// Horizon levelling: for each photo asked about, the small turn that makes its dominant straight
// edges (a horizon, a building's verticals) level, or nothing when no edge direction stands out.
// The picture is fitted to 800 pixels, its Sobel edges vote over 201 candidate angles from -10 to
// 10 degrees, and only a clear peak within 5 degrees gives an angle. All arithmetic follows fixed
// single-precision steps, so one picture always gives the same answer. Nothing is stored; pure and
// safe on many blocking threads at once (each call runs its list on the calling thread).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vedeve::level {

// One answer: the file id as asked and the levelling angle in degrees, in the sense of
// "edit_photo"'s "straighten" (none: nothing to suggest). JSON {"fileId", "angle"}.
struct LevelSuggestion {
    std::int64_t file_id = 0;
    std::optional<float> angle;
};
json::Json to_json(const LevelSuggestion& suggestion);
json::Json to_json(const std::vector<LevelSuggestion>& suggestions);

using Photo = std::pair<std::int64_t, std::optional<std::filesystem::path>>;

// One suggestion per photo, in the input's order. Never fails: a photo without a path, an
// unreadable or undecodable picture, one too small or too plain, or one without a confident
// lean gets no angle.
std::vector<LevelSuggestion> suggest(const std::vector<Photo>& photos);

// ---- the steps, for tests and the benchmark ----

// A pixel column and row of the fitted picture.
struct Point {
    float x = 0;
    float y = 0;
};

// The most points one list may vote with.
inline constexpr std::size_t kMaxVotingPoints = 40000;

// Every k-th point from the first, k = ceil(n / 40,000), when there are more than 40,000 points;
// a shorter list as it is.
std::vector<Point> thin(std::vector<Point> points);

// The fitted picture as luminance in 0 to 1, row by row.
struct Luma {
    int width = 0;
    int height = 0;
    std::vector<float> values;
};

// The larger side brought to 800 with the aspect ratio kept (each side rounded, at least 1).
std::pair<int, int> fitted_size(int width, int height);

// Decodes the picture (refused before any pixel work beyond the decode limit), fits it with the
// triangle kernel and converts it to Rec. 709 luminance of its stored values.
Result<Luma> load_luma(const std::filesystem::path& path);

// Points on strong near-horizontal and near-vertical edges, in row-major order.
struct EdgePoints {
    std::vector<Point> horizontal;
    std::vector<Point> vertical;
};
EdgePoints edge_points(const Luma& luma);

inline constexpr int kCandidates = 201;
using Scores = std::array<float, kCandidates>;

// The candidate angle i: i * 0.1 - 10 degrees, in single precision.
float candidate(int i);

// The vote of one list (near-vertical points measure x against y) in a picture of that size.
Scores vote(const std::vector<Point>& points, bool vertical, int width, int height);

// The suggestion the scores give: none without a clear peak within 5 degrees; 0 below 0.2
// degrees; else the opposite turn to a tenth of a degree. Later candidates win ties.
std::optional<float> decide(const Scores& scores);

// Steps after the edges: thinning, the choice of list, the vote and the decision.
std::optional<float> level_angle(EdgePoints points, int width, int height);

}  // namespace vedeve::level
