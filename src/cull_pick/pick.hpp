// The cull pick: turns the analysed photos of one job into a proposal. Consecutive near-identical
// frames form stacks, every photo gets a score from its sharpness, faces and the judge's verdict,
// each stack proposes its keepers, a keeper that repeats a better one anywhere in the job is
// dropped, and every photo ends with a state and the reasons behind it.
//
// Pure and deterministic: the same input gives the same result at any optimisation level (scores
// in double precision, embeddings and cosines in single precision, every ranking a stable sort by
// the IEEE total order; the file is built without floating-point contraction). Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cull_pick/face_signal.hpp"
#include "util/json.hpp"

namespace vedeve::cull_pick {

// The state of a photo, proposed by the pick or set by the user. JSON: "keeper", "look",
// "similar", "reject".
enum class CullState : std::uint8_t { Keeper = 0, Look = 1, Similar = 2, Reject = 3 };
// Why a photo has its state. JSON: "notChosen", "soft", "eyes", "duplicate".
enum class Reason : std::uint8_t { NotChosen = 0, Soft = 1, Eyes = 2, Duplicate = 3 };

std::string_view word(CullState state);
std::string_view word(Reason reason);
// Exactly the four state words; anything else is none.
std::optional<CullState> parse_state(std::string_view text);

// The judge's verdict as far as the pick uses it.
struct Judge {
    std::string moment;
    std::vector<std::string> issues;
    std::uint8_t keep = 0;  // 0 to 10

    // Some issue, ASCII letters lower-cased, speaks of blur or missed focus.
    static bool blurry(const std::vector<std::string>& issues);
    bool operator==(const Judge&) const = default;
};

// The pick input of one photo.
struct PickPhoto {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::int64_t> captured;  // present only when greater than 0
    double peak = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<FaceSignal> faces;
    std::optional<std::vector<float>> embedding;
    std::optional<Judge> judge;
};

struct PhotoPick {
    std::vector<Reason> reasons;
    std::int64_t id = 0;
    double score = 0;
    std::uint32_t faces = 0;  // main faces
    std::size_t stack = 0;
    CullState state = CullState::Similar;
    bool operator==(const PhotoPick&) const = default;
};

struct StackPick {
    std::vector<std::int64_t> ids;      // joining (capture) order
    std::vector<std::int64_t> keepers;  // chosen order, best score first
    std::int64_t best = 0;              // highest-scored member
    bool operator==(const StackPick&) const = default;
};

struct PickResult {
    std::vector<PhotoPick> photos;  // capture order
    std::vector<StackPick> stacks;  // creation order
    std::vector<std::int64_t> duplicates;  // ascending
    bool operator==(const PickResult&) const = default;
};

PickResult pick(std::span<const PickPhoto> photos);

// Every keeper plus the best photo of each keeper-less stack (even when it is a duplicate),
// ascending without repeats: the photos the judge must look at.
std::vector<std::int64_t> judge_targets(const PickResult& result);

// 0 for none; else the middle of a sorted copy (by the total order), or the mean of the two middle.
double median(std::span<const double> values);

// The single-precision dot product clamped to [-1, 1]; 0 when the lengths differ.
float cosine(std::span<const float> a, std::span<const float> b);

}  // namespace vedeve::cull_pick

namespace vedeve::json {
// Reads exactly the four words; any other text fails as an unknown variant.
template <>
struct Decode<cull_pick::CullState> {
    static Result<cull_pick::CullState, Error> run(const Json& v);
};
}  // namespace vedeve::json
