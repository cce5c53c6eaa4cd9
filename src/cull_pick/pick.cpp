/*
 * Sorts the photos of a job into stacks and proposes what to keep. A first pass gathers per-photo
 * facts, whose medians over the whole job then feed the scores; stacks are built in capture order,
 * each one chooses its candidates by score, and one ranking across all stacks drops repeats.
 * States and reasons are derived last, because they depend on what survived in the photo's stack.
 * Working data is indexed by input position throughout, and only the result carries photo ids. The
 * judge targets are read from a finished result.
 */
#include "cull_pick/pick.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <compare>
#include <numeric>
#include <set>

namespace vedeve::cull_pick {
namespace {

// Limits of the pick. Those compared with single-precision values are single-precision constants,
// so a blink of exactly 0.55f does not count and a cosine of exactly 0.85f joins a stack.
constexpr double kMinFaceArea = 0.002;        // exclusive
// With a largest face of 0.04 the limit is 0.15 * 0.04 = 0.006, so a bystander of 0.005 is left
// out although it exceeds the minimum area.
constexpr double kMainFaceShare = 0.15;       // of the largest face's area, inclusive
constexpr double kSoftSharpness = 0.3;
constexpr double kSoftFaceRatio = 0.35;
constexpr double kSoftWithFaces = 0.6;
constexpr double kScoreCap = 2.0;
constexpr double kSmileWeight = 0.8;
constexpr float kBlinking = 0.55f;
constexpr double kBlinkPenalty = 1.5;
constexpr double kSoftPenalty = 1.0;
constexpr double kNeutralKeep = 7;
// Measured from the neutral 7: a keep of 10 adds 0.75 to the score, a keep of 0 takes away 1.75.
constexpr double kKeepWeight = 0.25;
constexpr int kJudgeRejects = 5;             // keep scores below it
constexpr float kJoinStack = 0.85f;
constexpr double kFaceAreaApart = 1.8;
constexpr float kNearDuplicateDetail = 0.78f;
constexpr float kNearDuplicate = 0.86f;
constexpr float kDuplicateDetails = 0.84f;
constexpr float kDuplicate = 0.93f;

// Higher first by the IEEE total order, for stable rankings.
bool higher(double a, double b) { return std::strong_order(a, b) > 0; }

// min that ignores a NaN argument.
double cap(double v) { return std::fmin(v, kScoreCap); }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Only the issue text is lower-cased, so the needles must be given in lower case. A needle matches
// anywhere in the text, even inside a longer word.
bool any_issue_contains(const std::vector<std::string>& issues, std::initializer_list<std::string_view> needles) {
    for (const auto& issue : issues) {
        const std::string lower = ascii_lower(issue);
        for (auto needle : needles)
            if (lower.find(needle) != std::string::npos) return true;
    }
    return false;
}

// `v` scaled to unit length in single precision; none when empty, of (near) zero length or not
// finite.
std::optional<std::vector<float>> unit(const std::vector<float>& v) {
    if (v.empty()) return std::nullopt;
    float sum = 0;
    for (float x : v) sum += x * x;
    const float length = std::sqrt(sum);
    // Written as a negated comparison so that a NaN length is refused too. The limit also keeps
    // the division below away from zero.
    if (!(length > FLT_EPSILON) || !std::isfinite(length)) return std::nullopt;
    std::vector<float> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] / length;
    return out;
}

bool portrait(const PickPhoto& p) { return p.height > p.width; }

bool is_detail(const std::optional<Judge>& judge) {
    return judge && (judge->moment == "rings" || judge->moment == "venue" || judge->moment == "details");
}

// What the pick works out for each photo before stacking.
struct Facts {
    std::optional<std::vector<float>> unit;
    // Points into the faces of the input photos, so the facts must not outlive the span given to
    // pick.
    std::vector<const FaceSignal*> main_faces;
    bool portrait = false;
    bool soft = false;
    bool blurred = false;
    bool rejectable = false;
    bool detail = false;
    std::uint32_t blinks = 0;
    double score = 0;
    double largest_area = 0;  // of the main faces
};

// A NaN area neither sets the largest value nor passes the comparisons, so such a face is dropped.
// The result keeps the input order and may be empty.
std::vector<const FaceSignal*> main_faces(const std::vector<FaceSignal>& faces) {
    double largest = 0;
    for (const auto& f : faces)
        if (!std::isnan(f.area)) largest = std::max(largest, f.area);
    std::vector<const FaceSignal*> out;
    for (const auto& f : faces)
        if (f.area > kMinFaceArea && f.area >= kMainFaceShare * largest) out.push_back(&f);
    return out;
}

// Example: peak 50 against a median of 100 gives r = 0.5; a lowest face sharpness of 30 against
// 100 gives ratio 0.3. As 0.3 < 0.35 and 0.5 < 0.6 the photo is soft. With a mean smile of 0.5 and
// no blink the base is 0.3 + 0.4 = 0.7, the soft penalty makes it -0.3, and a keep of 9 adds 0.5,
// ending at 0.2.
void score(const PickPhoto& p, double peak_median, double face_median, Facts& f) {
    const double r = peak_median > 0 ? p.peak / peak_median : 0;
    double base = 0;
    if (f.main_faces.empty()) {
        f.soft = r < kSoftSharpness;
        base = cap(r);
    } else {
        double ratio = 0;
        if (face_median > 0) {
            double lowest = INFINITY;
            // The least sharp main face decides, so one blurred person among sharp ones lowers the
            // ratio. fmin passes over a NaN sharpness.
            for (const auto* face : f.main_faces) lowest = std::fmin(lowest, face->sharp);
            ratio = lowest / face_median;
            f.soft = r < kSoftSharpness || (ratio < kSoftFaceRatio && r < kSoftWithFaces);
        } else {
            // Without a usable face median the ratio stays 0 and the whole frame decides alone, by
            // the stricter limit of 0.6 instead of 0.3.
            f.soft = r < kSoftWithFaces;
        }
        double smiles = 0;
        for (const auto* face : f.main_faces) {
            if (face->blink > kBlinking) ++f.blinks;
            smiles += face->smile;
        }
        base = cap(ratio) + kSmileWeight * (smiles / static_cast<double>(f.main_faces.size()));
        // Taken once, however many faces blink; the count itself is kept for the reasons.
        if (f.blinks != 0) base -= kBlinkPenalty;
    }
    f.score = base;
    if (f.soft) f.score -= kSoftPenalty;
    if (p.judge) f.score += (static_cast<double>(p.judge->keep) - kNeutralKeep) * kKeepWeight;
    for (const auto* face : f.main_faces) f.largest_area = std::max(f.largest_area, face->area);

    bool judge_rejected = false, closed_eyes = false;
    if (p.judge) {
        f.blurred = Judge::blurry(p.judge->issues);
        judge_rejected = p.judge->keep < kJudgeRejects || f.blurred;
        closed_eyes = any_issue_contains(p.judge->issues, {"closed eyes"});
        f.detail = is_detail(p.judge);
    }
    // The face model's closed eyes alone never reject a photo: the judge has to agree.
    f.rejectable = f.soft || judge_rejected || (f.blinks != 0 && closed_eyes);
}

bool near_duplicate(const Facts& c, const Facts& k) {
    if (c.portrait != k.portrait) return false;
    if (c.largest_area > 0 && k.largest_area > 0) {
        const double larger = std::max(c.largest_area, k.largest_area);
        const double smaller = std::min(c.largest_area, k.largest_area);
        if (larger > kFaceAreaApart * smaller) return false;
    }
    if (!c.unit || !k.unit) return false;
    // One detail shot is enough for the lower limit, which makes more pairs count as repeats.
    const float t = c.detail || k.detail ? kNearDuplicateDetail : kNearDuplicate;
    return cosine(*c.unit, *k.unit) >= t;
}

// The job-wide test. Here both photos must be details to get the lower limit, and orientation then
// no longer matters; any other pair needs 0.93 and the same orientation.
bool duplicate(const Facts& c, const Facts& k, float similarity) {
    if (c.detail && k.detail) return similarity >= kDuplicateDetails;
    return similarity >= kDuplicate && c.portrait == k.portrait;
}

// Whether `c` repeats one of the kept photos. Both thresholds are positive, so only photos with
// unit embeddings can repeat each other. The cosines are computed four at a time, each summed in
// element order exactly as `cosine` sums it, so the answer is the one-by-one answer, found
// without waiting on one long chain of additions per kept photo.
bool repeats_kept(const Facts& c, const std::vector<const Facts*>& kept) {
    // The kept photos must all have a unit embedding, as it is dereferenced without a test; pick
    // adds only such photos to the list.
    if (!c.unit) return false;
    const std::vector<float>& u = *c.unit;
    const std::size_t n = u.size();
    auto fits = [&](const Facts* k) { return k->unit->size() == n; };
    std::size_t i = 0;
    for (; i + 4 <= kept.size(); i += 4) {
        const Facts* k0 = kept[i];
        const Facts* k1 = kept[i + 1];
        const Facts* k2 = kept[i + 2];
        const Facts* k3 = kept[i + 3];
        // A vector of another length would be read out of bounds below. Leaving the loop hands
        // this group and all later ones to the single loop, where cosine gives 0 for unequal
        // lengths.
        if (!fits(k0) || !fits(k1) || !fits(k2) || !fits(k3)) break;
        const float *a = k0->unit->data(), *b = k1->unit->data(), *d = k2->unit->data(), *e = k3->unit->data();
        // One running sum per kept photo, added in element order. Splitting or merging these sums
        // would change the rounding and could tip a value at the threshold.
        float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (std::size_t j = 0; j < n; ++j) {
            s0 += u[j] * a[j];
            s1 += u[j] * b[j];
            s2 += u[j] * d[j];
            s3 += u[j] * e[j];
        }
        if (duplicate(c, *k0, std::clamp(s0, -1.0f, 1.0f)) || duplicate(c, *k1, std::clamp(s1, -1.0f, 1.0f)) ||
            duplicate(c, *k2, std::clamp(s2, -1.0f, 1.0f)) || duplicate(c, *k3, std::clamp(s3, -1.0f, 1.0f)))
            return true;
    }
    for (; i < kept.size(); ++i)
        if (duplicate(c, *kept[i], cosine(u, *kept[i]->unit))) return true;
    return false;
}

// The sum adds up the members' unit embeddings and the centroid is that sum scaled to unit length.
// Both are absent when the stack was opened by a photo without a usable embedding.
struct StackWork {
    std::vector<std::size_t> members;
    std::optional<std::vector<float>> sum;
    std::optional<std::vector<float>> centroid;
};

// Indices ranked by score, highest first; equal scores keep their order.
void rank(std::vector<std::size_t>& indices, const std::vector<Facts>& facts) {
    std::stable_sort(indices.begin(), indices.end(),
                     [&](std::size_t a, std::size_t b) { return higher(facts[a].score, facts[b].score); });
}

}  // namespace

std::string_view word(CullState state) {
    switch (state) {
        case CullState::Keeper: return "keeper";
        case CullState::Look: return "look";
        case CullState::Similar: return "similar";
        case CullState::Reject: return "reject";
    }
    // Reached only by a value outside the enumerators; it falls back to the default state of a
    // photo.
    return "similar";
}

std::string_view word(Reason reason) {
    switch (reason) {
        case Reason::NotChosen: return "notChosen";
        case Reason::Soft: return "soft";
        case Reason::Eyes: return "eyes";
        case Reason::Duplicate: return "duplicate";
    }
    return "notChosen";
}

std::optional<CullState> parse_state(std::string_view text) {
    for (auto s : {CullState::Keeper, CullState::Look, CullState::Similar, CullState::Reject})
        if (word(s) == text) return s;
    return std::nullopt;
}

bool Judge::blurry(const std::vector<std::string>& issues) {
    return any_issue_contains(issues, {"blur", "missed focus", "out of focus", "soft focus", "unreadable"});
}

double median(std::span<const double> values) {
    if (values.empty()) return 0;
    std::vector<double> sorted(values.begin(), values.end());
    // The total order gives NaN a fixed place; plain < would not be a valid ordering for sort with
    // NaN present. For 1, 2, 4, 10 the result is (2 + 4) / 2 = 3.
    std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    const std::size_t n = sorted.size();
    if (n % 2 == 1) return sorted[n / 2];
    return (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

float cosine(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size()) return 0;
    float dot = 0;
    for (std::size_t i = 0; i < a.size(); ++i) dot += a[i] * b[i];
    // Rounding can push the product of two unit vectors slightly past 1. The value is a cosine
    // only when both inputs have unit length, which is not checked here.
    return std::clamp(dot, -1.0f, 1.0f);
}

PickResult pick(std::span<const PickPhoto> photos) {
    PickResult result;
    const std::size_t n = photos.size();
    if (n == 0) return result;

    // Capture order: dated photos by time, then undated ones; ties by name, byte by byte.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& pa = photos[a];
        const auto& pb = photos[b];
        if (pa.captured.has_value() != pb.captured.has_value()) return pa.captured.has_value();
        if (pa.captured && *pa.captured != *pb.captured) return *pa.captured < *pb.captured;
        return std::string_view(pa.name) < std::string_view(pb.name);
    });

    // Sized once and never grown, because kept_with_unit holds pointers to its elements later on.
    std::vector<Facts> facts(n);
    std::vector<double> peaks, face_sharps;
    peaks.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& p = photos[i];
        if (p.embedding) facts[i].unit = unit(*p.embedding);
        facts[i].main_faces = main_faces(p.faces);
        facts[i].portrait = portrait(p);
        peaks.push_back(p.peak);
        for (const auto* face : facts[i].main_faces) face_sharps.push_back(face->sharp);
    }
    const double peak_median = median(peaks);
    const double face_median = median(face_sharps);
    // Scoring needs a second loop: both medians cover the whole job and exist only after the first
    // one.
    for (std::size_t i = 0; i < n; ++i) score(photos[i], peak_median, face_median, facts[i]);

    // Stacks: a photo joins the most recent stack when it looks like that stack's centroid.
    std::vector<StackWork> stacks;
    std::vector<std::size_t> stack_of(n, 0);
    for (std::size_t p : order) {
        const auto& u = facts[p].unit;
        // Only the latest stack is considered, so a scene that returns after a different one opens
        // a new stack. A photo without an embedding stands alone, and the photo after it cannot
        // join it either.
        StackWork* last = stacks.empty() ? nullptr : &stacks.back();
        // Comparing with the first member is enough, since every member had to match its
        // orientation to join.
        if (u && last && last->centroid && facts[last->members.front()].portrait == facts[p].portrait &&
            cosine(*u, *last->centroid) >= kJoinStack) {
            last->members.push_back(p);
            auto& sum = *last->sum;
            // The sum stays unscaled so that each member weighs the same; adding to the centroid
            // instead would favour the latest frames.
            for (std::size_t i = 0; i < std::min(sum.size(), u->size()); ++i) sum[i] += (*u)[i];
            last->centroid = unit(sum);
        } else {
            StackWork s;
            s.members = {p};
            s.sum = u;
            if (u) s.centroid = unit(*u);
            stacks.push_back(std::move(s));
        }
        stack_of[p] = stacks.size() - 1;
    }

    // Choice within each stack.
    std::vector<std::vector<std::size_t>> chosen(stacks.size());
    std::vector<std::size_t> best(stacks.size());
    for (std::size_t s = 0; s < stacks.size(); ++s) {
        std::vector<std::size_t> ranked = stacks[s].members;
        rank(ranked, facts);
        // Taken before the rejectable photos are skipped, so every stack has a best photo, even
        // one in which nothing can be kept.
        best[s] = ranked.front();
        for (std::size_t c : ranked) {
            if (facts[c].rejectable) continue;
            // Compared only with photos already chosen, which rank at least as high; a rejectable
            // photo therefore never pushes out a usable one.
            const bool repeats = std::any_of(chosen[s].begin(), chosen[s].end(),
                                             [&](std::size_t k) { return near_duplicate(facts[c], facts[k]); });
            if (!repeats) chosen[s].push_back(c);
        }
    }

    // Duplicates across the pick: the better candidate stays, anything that repeats it goes.
    std::vector<std::size_t> candidates;
    for (const auto& list : chosen) candidates.insert(candidates.end(), list.begin(), list.end());
    rank(candidates, facts);
    std::vector<bool> kept(n, false), duplicate_set(n, false);
    std::vector<const Facts*> kept_with_unit;
    // A dropped candidate is not added to the kept list. If B repeats A and C repeats only B, then
    // B goes and C stays.
    for (std::size_t c : candidates) {
        if (repeats_kept(facts[c], kept_with_unit)) {
            duplicate_set[c] = true;
        } else {
            kept[c] = true;
            if (facts[c].unit) kept_with_unit.push_back(&facts[c]);
        }
    }

    std::vector<bool> keeper(n, false), look(n, false);
    result.stacks.resize(stacks.size());
    for (std::size_t s = 0; s < stacks.size(); ++s) {
        auto& out = result.stacks[s];
        for (std::size_t m : stacks[s].members) out.ids.push_back(photos[m].id);
        for (std::size_t c : chosen[s])
            if (kept[c]) {
                keeper[c] = true;
                out.keepers.push_back(photos[c].id);
            }
        out.best = photos[best[s]].id;
        // A stack left without keepers offers its best photo for a look, unless that photo was
        // dropped as a duplicate of one kept elsewhere. The duplicate then ends as similar, since
        // only photos that are not rejectable become candidates.
        if (out.keepers.empty() && !duplicate_set[best[s]]) look[best[s]] = true;
    }

    result.photos.reserve(n);
    for (std::size_t p : order) {
        const auto& f = facts[p];
        PhotoPick out;
        out.id = photos[p].id;
        out.score = f.score;
        out.faces = static_cast<std::uint32_t>(f.main_faces.size());
        out.stack = stack_of[p];
        // The order matters: look is tested before reject, so the best photo of a stack full of
        // rejectable ones is shown for a look while the others are rejected.
        out.state = keeper[p] ? CullState::Keeper
                    : look[p] ? CullState::Look
                    : f.rejectable ? CullState::Reject
                                   : CullState::Similar;
        // Soft and eyes are noted whatever the state, so a keeper can carry eyes when a blink was
        // measured but the judge did not confirm it.
        if (f.soft || f.blurred) out.reasons.push_back(Reason::Soft);
        if (f.blinks != 0) out.reasons.push_back(Reason::Eyes);
        if (!keeper[p]) {
            const bool stack_has_keeper = !result.stacks[stack_of[p]].keepers.empty();
            // Any photo beside a keeper in its stack gets duplicate, even a rejected one;
            // notChosen is left for stacks that kept nothing.
            out.reasons.push_back(duplicate_set[p] || stack_has_keeper ? Reason::Duplicate : Reason::NotChosen);
        }
        result.photos.push_back(std::move(out));
    }
    for (std::size_t i = 0; i < n; ++i)
        if (duplicate_set[i]) result.duplicates.push_back(photos[i].id);
    std::sort(result.duplicates.begin(), result.duplicates.end());
    return result;
}

std::vector<std::int64_t> judge_targets(const PickResult& result) {
    // The set both removes repeats and yields the ids in ascending order.
    std::set<std::int64_t> ids;
    for (const auto& p : result.photos)
        if (p.state == CullState::Keeper) ids.insert(p.id);
    for (const auto& s : result.stacks)
        if (s.keepers.empty()) ids.insert(s.best);
    return {ids.begin(), ids.end()};
}

}  // namespace vedeve::cull_pick

namespace vedeve::json {

Result<cull_pick::CullState, Error> Decode<cull_pick::CullState>::run(const Json& v) {
    if (!v.is_string()) return Err("invalid type: " + describe(v) + ", expected a cull state");
    const auto text = v.get<std::string>();
    if (auto state = cull_pick::parse_state(text)) return *state;
    return Err("unknown variant `" + text + "`, expected one of `keeper`, `look`, `similar`, `reject`");
}

}  // namespace vedeve::json
