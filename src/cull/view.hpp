// cull::view: everything the cull screen shows for one job: its cull counters and times, its
// stacks, and each analysed photo with the pick's proposal, the user's override, the judge's
// verdict, its thumbnail and camera facts. The pick comes from the engine's cache; everything
// else is read afresh on each call. As a side effect it records, once each, when the job's cull
// was fully scored and when it was done. Blocking (store and file metadata): run it on a blocking
// thread; several may run at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cull_pick/pick.hpp"
#include "models/manager.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vedeve::db {
class Store;
}

namespace vedeve::cull {

class Cull;

struct CullCounts {
    std::int64_t photos = 0;  // cull rows
    std::int64_t scored = 0;
    std::int64_t keepers = 0;  // listed photos by effective state
    std::int64_t look = 0;
    std::int64_t similar = 0;
    std::int64_t reject = 0;
    std::int64_t pending = 0;
    std::int64_t failed = 0;
    std::int64_t judged = 0;   // rows with a current verdict
    std::int64_t judging = 0;  // judge targets still waiting for one
    std::optional<std::string> started_at;
    std::optional<std::string> scored_at;
    std::optional<std::string> done_at;
    bool judge_on_gpu = false;
};

struct CullStack {
    std::size_t id = 0;
    std::vector<std::int64_t> photo_ids;
    std::int64_t best_id = 0;
    std::vector<std::int64_t> keeper_ids;  // effective keepers, highest score first
};

struct CullPhoto {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> thumb;
    std::optional<std::int64_t> captured_at;
    std::optional<std::string> camera;
    cull_pick::CullState state = cull_pick::CullState::Similar;
    cull_pick::CullState ai_state = cull_pick::CullState::Similar;
    bool overridden = false;
    std::size_t stack_id = 0;
    std::vector<cull_pick::Reason> reasons;
    std::uint32_t faces = 0;
    double score = 0;
    std::optional<std::string> moment;
    std::optional<std::string> why;
    std::optional<std::uint8_t> keep_score;
    std::vector<std::string> issues;
    std::optional<std::int64_t> people_count;
    std::string judge_status;  // "done", "failed", "waiting" or "none"
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t rotate = 0;  // quarter turns, 0 to 3
    std::optional<std::string> lens;
    std::optional<double> focal_mm;
    std::optional<double> f_number;
    std::optional<std::string> exposure;
    std::optional<std::uint32_t> iso;
};

struct CullView {
    CullCounts counts;
    std::vector<CullStack> stacks;
    std::vector<CullPhoto> photos;
    // The states of the two models the cull waits on, so the screen can say what it waits for:
    // scoring needs the similarity model, the verdicts need the judge model.
    models::ShownState similarity_model;
    models::ShownState judge_model;
};

// {"counts":{…},"stacks":[…],"photos":[…],"models":{"similarity":{…},"judge":{…}}} with every
// object's keys in their fixed order; each model as models::to_json(ShownState).
json::Json to_json(const CullView& view);

// The view of `job_id`; the cull thumbnails are looked for below `previews`. A store error ends
// the call with that error. A job that does not cull gives the empty view and writes nothing.
Result<CullView> view(Cull& engine, db::Store& store, const std::filesystem::path& previews, std::string_view job_id);

}  // namespace vedeve::cull
