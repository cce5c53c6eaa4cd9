/*
 * Estimates how far a picture leans from the direction of its strong edges. suggest takes each
 * path through load_luma, edge_points and level_angle, which thins the two edge lists, picks one,
 * lets vote score every candidate tilt and has decide read the peak. A failure or a doubtful
 * result at any of these steps ends as an empty angle for that photo and leaves the others
 * untouched.
 */
#include "level/level.hpp"

#include <algorithm>
#include <cmath>

#include "media/image.hpp"
#include "media/resize.hpp"

namespace vedeve::level {

namespace {

constexpr int kFitSide = 800;
constexpr int kMinSide = 16;
// Compared with a quarter of the Sobel length on a 0 to 255 scale. A straight upright step of 40
// levels gives gx = (1 + 2 + 1) * 40 = 160, and a quarter of that is exactly 40.
constexpr float kMinStrength = 40.0f;
// One gradient part must exceed three times the other, which keeps edges within about 18 degrees
// of an axis and leaves diagonals out of both lists.
constexpr float kDominance = 3.0f;
constexpr std::size_t kMinPoints = 300;
constexpr std::size_t kMinVerticalPoints = 400;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kMinPeakRatio = 1.25f;
constexpr float kMaxAngle = 5.0f;
constexpr float kLevelBelow = 0.2f;

// Rec. 709 weights on the stored (not linearised) values.
constexpr float kRed = 0.2126f;
constexpr float kGreen = 0.7152f;
constexpr float kBlue = 0.0722f;

std::optional<float> angle_of(const std::filesystem::path& path) {
    auto luma = load_luma(path);
    if (!luma || luma->width < kMinSide || luma->height < kMinSide) return std::nullopt;
    return level_angle(edge_points(*luma), luma->width, luma->height);
}

}  // namespace

json::Json to_json(const LevelSuggestion& suggestion) {
    json::Json o = json::Json::object();
    o["fileId"] = suggestion.file_id;
    o["angle"] = suggestion.angle ? json::f32(*suggestion.angle) : json::Json(nullptr);
    return o;
}

json::Json to_json(const std::vector<LevelSuggestion>& suggestions) {
    json::Json out = json::Json::array();
    for (const auto& s : suggestions) out.push_back(to_json(s));
    return out;
}

std::vector<LevelSuggestion> suggest(const std::vector<Photo>& photos) {
    std::vector<LevelSuggestion> out;
    out.reserve(photos.size());
    for (const auto& [file_id, path] : photos) out.push_back({file_id, path ? angle_of(*path) : std::nullopt});
    return out;
}

std::vector<Point> thin(std::vector<Point> points) {
    const std::size_t n = points.size();
    if (n <= kMaxVotingPoints) return points;
    // Rounded up so the result never exceeds the limit: 100,000 points give k = 3 and 33,334 kept,
    // while 40,001 give k = 2 and 20,001. The copy works in place because kept never runs ahead of
    // i.
    const std::size_t k = (n + kMaxVotingPoints - 1) / kMaxVotingPoints;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; i += k) points[kept++] = points[i];
    points.resize(kept);
    return points;
}

std::pair<int, int> fitted_size(int width, int height) {
    const double w = width, h = height;
    // The tighter side decides: 4000 x 3000 gives min(0.2, 0.267) = 0.2 and so 800 x 600. Smaller
    // pictures are enlarged, 400 x 300 also becoming 800 x 600.
    const double ratio = std::min(kFitSide / w, kFitSide / h);
    return {std::max(1, static_cast<int>(std::lround(w * ratio))), std::max(1, static_cast<int>(std::lround(h * ratio)))};
}

static Result<Luma> load_luma_once(const std::filesystem::path& path) {
    const auto bytes = TRY(media::read_whole_file(path.string()));
    const media::Image image = TRY(media::load_sniffed(bytes));
    const auto [width, height] = fitted_size(image.width(), image.height());
    const media::Image fitted = TRY(media::resize_exact(image, width, height, media::ResizeKernel::Triangle));
    const media::RgbPicture rgb = TRY(media::to_picture(fitted));

    Luma luma;
    luma.width = static_cast<int>(rgb.width);
    luma.height = static_cast<int>(rgb.height);
    luma.values.resize(static_cast<std::size_t>(rgb.width) * rgb.height);
    const std::uint8_t* p = rgb.pixels.data();
    for (float& v : luma.values) {
        const float r = p[0] / 255.0f, g = p[1] / 255.0f, b = p[2] / 255.0f;
        v = kRed * r + kGreen * g + kBlue * b;
        p += 3;
    }
    return luma;
}

Result<Luma> load_luma(const std::filesystem::path& path) {
    return media::vips_work([&] { return load_luma_once(path); });
}

EdgePoints edge_points(const Luma& luma) {
    EdgePoints out;
    const int w = luma.width, h = luma.height;
    if (w < 3 || h < 3) return out;
    std::vector<float> p(luma.values.size());
    std::transform(luma.values.begin(), luma.values.end(), p.begin(), [](float v) { return 255.0f * v; });
    auto at = [&](int x, int y) { return p[static_cast<std::size_t>(y) * w + x]; };
    for (int y = 1; y <= h - 2; ++y) {
        for (int x = 1; x <= w - 2; ++x) {
            const float gx = at(x + 1, y - 1) + 2.0f * at(x + 1, y) + at(x + 1, y + 1) - at(x - 1, y - 1) -
                             2.0f * at(x - 1, y) - at(x - 1, y + 1);
            const float gy = at(x - 1, y + 1) + 2.0f * at(x, y + 1) + at(x + 1, y + 1) - at(x - 1, y - 1) -
                             2.0f * at(x, y - 1) - at(x + 1, y - 1);
            if (0.25f * std::sqrt(gx * gx + gy * gy) < kMinStrength) continue;
            const float ax = std::fabs(gx), ay = std::fabs(gy);
            const Point point{static_cast<float>(x), static_cast<float>(y)};
            // Brightness that changes mostly from top to bottom marks a horizontal edge, so a
            // dominant gy belongs to the horizontal list.
            if (ay > kDominance * ax)
                out.horizontal.push_back(point);
            else if (ax > kDominance * ay)
                out.vertical.push_back(point);
        }
    }
    return out;
}

float candidate(int i) { return static_cast<float>(i) * 0.1f - 10.0f; }

Scores vote(const std::vector<Point>& points, bool vertical, int width, int height) {
    const float fw = static_cast<float>(width), fh = static_cast<float>(height);
    // The diagonal bounds every signed distance, so adding it shifts rho from -d..d to 0..2d. For
    // 800 x 600, d is 1000 and there are 2004 counters.
    const float d = std::sqrt(fw * fw + fh * fh);
    std::vector<std::uint32_t> histogram(static_cast<std::size_t>(std::floor(2.0f * d)) + 4);
    Scores scores{};
    for (int i = 0; i < kCandidates; ++i) {
        const float theta = candidate(i) * kDegreesToRadians;
        const float s = std::sin(theta), c = std::cos(theta);
        std::fill(histogram.begin(), histogram.end(), 0u);
        for (const Point& pt : points) {
            // Points along one edge tilted by theta share the same rho and pile up in one counter.
            // Both forms turn the same way, so either list gives angles of one sense.
            const float rho = vertical ? pt.x * c + pt.y * s + d : pt.y * c - pt.x * s + d;
            // Points of the fitted picture always land inside; a caller's stray point is counted
            // at the nearest end rather than outside the counters.
            const std::size_t index =
                rho <= 0.0f ? 0 : std::min(static_cast<std::size_t>(rho), histogram.size() - 1);
            ++histogram[index];
        }
        double sum = 0;
        // Squares favour concentration over spread: 100 points in one counter score 10,000, the
        // same 100 spread evenly over ten counters only 1,000.
        for (std::uint32_t count : histogram) sum += static_cast<double>(count) * count;
        scores[static_cast<std::size_t>(i)] = static_cast<float>(sum);
    }
    return scores;
}

std::optional<float> decide(const Scores& scores) {
    int best = 0;
    float total = 0;
    for (int i = 0; i < kCandidates; ++i) {
        if (scores[static_cast<std::size_t>(i)] >= scores[static_cast<std::size_t>(best)]) best = i;
        total += scores[static_cast<std::size_t>(i)];
    }
    const float mean = total / static_cast<float>(kCandidates);
    // Without votes the mean is 0, and the division below must not happen.
    if (mean <= 0.0f) return std::nullopt;
    if (scores[static_cast<std::size_t>(best)] / mean < kMinPeakRatio) return std::nullopt;
    const float a = candidate(best);
    if (std::fabs(a) > kMaxAngle) return std::nullopt;
    if (std::fabs(a) < kLevelBelow) return 0.0f;
    // The sign flips because the suggestion undoes the lean: index 112 is about 1.2 degrees and
    // gives -1.2. Rounding clears the float noise of candidate.
    return std::round(-a * 10.0f) / 10.0f;
}

std::optional<float> level_angle(EdgePoints points, int width, int height) {
    if (points.horizontal.size() + points.vertical.size() < kMinPoints) return std::nullopt;
    points.horizontal = thin(std::move(points.horizontal));
    points.vertical = thin(std::move(points.vertical));
    // Verticals go first when there are enough, and their verdict is final: an empty answer from
    // decide does not fall back to the horizontals. Thinning cannot cause a miss here, as a list
    // it shortens keeps more than 20,000 points.
    if (points.vertical.size() >= kMinVerticalPoints) return decide(vote(points.vertical, true, width, height));
    if (points.horizontal.size() >= kMinPoints) return decide(vote(points.horizontal, false, width, height));
    return std::nullopt;
}

}  // namespace vedeve::level
