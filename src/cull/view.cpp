/*
 * Builds the Cull screen's data for one job and turns it into JSON. The view function reads the
 * job's rows, takes the pick from the engine, joins the two by file id and lays the user's
 * overrides on top. Progress counts come from the rows, while keepers, look, similar and reject
 * come from the photos listed, after overrides. Building a view also writes: it marks the job's
 * scored and done times in the store when their conditions hold. to_json only reshapes a finished
 * view and reads nothing else.
 */
#include "cull/view.hpp"

#include <algorithm>
#include <compare>
#include <set>
#include <system_error>
#include <unordered_map>

#include "cull/engine.hpp"
#include "cull/pick_input.hpp"
#include "db/store.hpp"
#include "llama/llama.hpp"
#include "models/catalogue.hpp"
#include "util/text.hpp"

namespace vedeve::cull {
namespace {

using cull_pick::CullState;

// A missing value becomes null instead of dropping its key, so the object has the same keys for
// every photo.
template <class T>
json::Json or_null(const std::optional<T>& v) {
    return v ? json::Json(*v) : json::Json(nullptr);
}

json::Json ids(const std::vector<std::int64_t>& list) { return json::Json(list); }

// The photo's cull thumbnail when its metadata can be read.
std::optional<std::string> thumbnail(const std::filesystem::path& previews, std::string_view job_id, std::int64_t id) {
    const auto path = previews / std::string(job_id) / "cull" / (std::to_string(id) + ".jpg");
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // An unreadable or absent thumbnail is not an error; the photo is listed without one.
    if (ec || !std::filesystem::exists(status)) return std::nullopt;
    return util::lossy_utf8(path.native());
}

void count_state(CullCounts& c, CullState state) {
    switch (state) {
        case CullState::Keeper: ++c.keepers; break;
        case CullState::Look: ++c.look; break;
        case CullState::Similar: ++c.similar; break;
        case CullState::Reject: ++c.reject; break;
    }
}

// The row must have signals, as they are read unchecked; the view function skips rows without
// them. The pick's state is kept beside the shown one, so both can be told apart after an
// override.
CullPhoto photo_of(const cull_pick::PhotoPick& pick, const db::CullFileRow& row, const std::set<std::int64_t>& targets,
                   const std::filesystem::path& previews, std::string_view job_id) {
    const auto& s = *row.signals;
    CullPhoto p;
    p.id = pick.id;
    p.name = photo_name(row);
    p.thumb = thumbnail(previews, job_id, pick.id);
    if (s.captured_at > 0) p.captured_at = s.captured_at;
    p.camera = s.camera;
    p.ai_state = pick.state;
    p.state = pick.state;
    // An override that is not one of the four words is ignored.
    if (row.cull_override) {
        if (auto chosen = cull_pick::parse_state(*row.cull_override)) {
            p.state = *chosen;
            // Choosing the state the pick already gave leaves this false, and it can turn true
            // later if the pick changes its mind.
            p.overridden = *chosen != pick.state;
        }
    }
    p.stack_id = pick.stack;
    p.reasons = pick.reasons;
    p.faces = pick.faces;
    p.score = pick.score;
    // The order decides the status: a finished verdict shows even when the photo is no longer a
    // judge target, then a failed one, and only then does being a target separate "waiting" from
    // "none".
    if (auto verdict = current_judge(row)) {
        p.moment = verdict->moment;
        p.keep_score = verdict->keep;
        p.issues = verdict->issues;
        // row.judge holds a value here, because current_judge returns a verdict only for a row
        // that has one.
        p.why = row.judge->why;
        p.people_count = row.judge->people;
        p.judge_status = "done";
    } else if (judge_failed(row)) {
        p.judge_status = "failed";
    } else {
        p.judge_status = targets.contains(pick.id) ? "waiting" : "none";
    }
    p.width = s.width.value_or(0);
    p.height = s.height.value_or(0);
    // Keeps the two lowest bits, so the result is 0 to 3: 5 becomes 1 and 4 becomes 0.
    p.rotate = row.rotate & 3;
    p.lens = s.lens;
    p.focal_mm = s.focal_mm;
    p.f_number = s.f_number;
    p.exposure = s.exposure;
    p.iso = s.iso;
    return p;
}

}  // namespace

json::Json to_json(const CullView& v) {
    const auto& c = v.counts;
    json::Json counts = json::Json::object();
    counts["photos"] = c.photos;
    counts["scored"] = c.scored;
    counts["keepers"] = c.keepers;
    counts["look"] = c.look;
    counts["similar"] = c.similar;
    counts["reject"] = c.reject;
    counts["pending"] = c.pending;
    counts["failed"] = c.failed;
    counts["judged"] = c.judged;
    counts["judging"] = c.judging;
    counts["startedAt"] = or_null(c.started_at);
    counts["scoredAt"] = or_null(c.scored_at);
    counts["doneAt"] = or_null(c.done_at);
    counts["judgeOnGpu"] = c.judge_on_gpu;

    json::Json stacks = json::Json::array();
    for (const auto& s : v.stacks) {
        json::Json o = json::Json::object();
        o["id"] = s.id;
        o["photoIds"] = ids(s.photo_ids);
        o["bestId"] = s.best_id;
        o["keeperIds"] = ids(s.keeper_ids);
        stacks.push_back(std::move(o));
    }

    json::Json photos = json::Json::array();
    for (const auto& p : v.photos) {
        json::Json o = json::Json::object();
        o["id"] = p.id;
        o["name"] = p.name;
        o["thumb"] = or_null(p.thumb);
        o["capturedAt"] = or_null(p.captured_at);
        o["camera"] = or_null(p.camera);
        o["state"] = cull_pick::word(p.state);
        o["aiState"] = cull_pick::word(p.ai_state);
        o["overridden"] = p.overridden;
        o["stackId"] = p.stack_id;
        json::Json reasons = json::Json::array();
        // Reasons, like states, are sent as words, so the receiver doesn't depend on the order of
        // the enums.
        for (auto r : p.reasons) reasons.push_back(cull_pick::word(r));
        o["reasons"] = std::move(reasons);
        o["faces"] = p.faces;
        o["score"] = p.score;
        o["moment"] = or_null(p.moment);
        o["why"] = or_null(p.why);
        o["keepScore"] = or_null(p.keep_score);
        o["issues"] = p.issues;
        o["peopleCount"] = or_null(p.people_count);
        o["judgeStatus"] = p.judge_status;
        o["width"] = p.width;
        o["height"] = p.height;
        o["rotate"] = p.rotate;
        o["lens"] = or_null(p.lens);
        o["focalMm"] = or_null(p.focal_mm);
        o["fNumber"] = or_null(p.f_number);
        o["exposure"] = or_null(p.exposure);
        o["iso"] = or_null(p.iso);
        photos.push_back(std::move(o));
    }

    json::Json out = json::Json::object();
    out["counts"] = std::move(counts);
    out["stacks"] = std::move(stacks);
    out["photos"] = std::move(photos);
    json::Json models = json::Json::object();
    models["similarity"] = models::to_json(v.similarity_model);
    models["judge"] = models::to_json(v.judge_model);
    out["models"] = std::move(models);
    return out;
}

Result<CullView> view(Cull& engine, db::Store& store, const std::filesystem::path& previews, std::string_view job_id) {
    CullView v;
    // Filled before the job is looked at, so a job without culling still gets the state of both
    // models, with empty lists and default counts.
    v.similarity_model = engine.models()->shown(models::DINOV2.id);
    v.judge_model = engine.models()->shown(models::GEMMA.id);
    const auto job = TRY(store.job(job_id));
    if (!job.cull) return v;

    const auto rows = TRY(store.cull_files(job_id));
    auto& c = v.counts;
    // A row with a status other than these four counts in photos alone, so scored, failed and
    // pending may add up to less. Photos waiting for the model are pending and hold back the
    // scored time below.
    for (const auto& row : rows) {
        ++c.photos;
        const auto& status = row.cull_status;
        if (status == "done") ++c.scored;
        else if (status == "failed") ++c.failed;
        else if (status == "pending" || status == "waiting_model") ++c.pending;
    }

    const auto pick = engine.view_pick(job_id, rows);
    const auto target_list = cull_pick::judge_targets(pick);
    const std::set<std::int64_t> targets(target_list.begin(), target_list.end());
    // judged counts every row with a current verdict, judging only targets that have neither a
    // current nor a failed one. With 5 targets, 3 judged and 1 failed, judging is 1; a judged
    // photo outside the targets still raises judged to 4.
    for (const auto& row : rows) {
        const bool current = current_judge(row).has_value();
        if (current) ++c.judged;
        if (targets.contains(row.id) && !current && !judge_failed(row)) ++c.judging;
    }

    v.stacks.reserve(pick.stacks.size());
    // A stack's id is its position in the pick. Its keepers start empty, because they depend on
    // the photos' states after overrides.
    for (std::size_t i = 0; i < pick.stacks.size(); ++i)
        v.stacks.push_back(CullStack{i, pick.stacks[i].ids, pick.stacks[i].best, {}});

    std::unordered_map<std::int64_t, const db::CullFileRow*> by_id;
    by_id.reserve(rows.size());
    // The map points into rows, which must not change while it is in use.
    for (const auto& row : rows) by_id.emplace(row.id, &row);
    // A cached pick may be older than the rows: a photo whose row went or lost its signals is
    // left out.
    std::unordered_map<std::int64_t, const CullPhoto*> listed;
    v.photos.reserve(pick.photos.size());
    for (const auto& p : pick.photos) {
        auto it = by_id.find(p.id);
        if (it == by_id.end() || !it->second->signals) continue;
        v.photos.push_back(photo_of(p, *it->second, targets, previews, job_id));
        count_state(c, v.photos.back().state);
    }
    listed.reserve(v.photos.size());
    // Filled only once v.photos is complete, since the map keeps pointers to its elements and a
    // growing vector would move them.
    for (const auto& p : v.photos) listed.emplace(p.id, &p);

    // The keepers shown follow the user's overrides; the best photo stays the pick's.
    for (auto& s : v.stacks) {
        // A copy is sorted, so photo_ids keeps the pick's order.
        auto ranked = s.photo_ids;
        auto score = [&](std::int64_t id) {
            auto it = listed.find(id);
            return it == listed.end() ? 0.0 : it->second->score;
        };
        // Best score first, with equal scores in the pick's order. Photos 4, 7 and 9 scoring 0.2,
        // 0.9 and 0.9 rank as 7, 9, 4; if only 4 and 9 are keepers, keeper_ids is 9, 4. An
        // unlisted photo ranks as 0 and is then left out.
        std::stable_sort(ranked.begin(), ranked.end(),
                         [&](std::int64_t a, std::int64_t b) { return std::strong_order(score(a), score(b)) > 0; });
        for (auto id : ranked) {
            auto it = listed.find(id);
            if (it != listed.end() && it->second->state == CullState::Keeper) s.keeper_ids.push_back(id);
        }
    }

    // A job whose photos all failed gets neither time, as nothing was scored. Otherwise the done
    // time also needs the judge to have no targets left, or not to be expected at all.
    if (c.pending == 0 && c.scored > 0) {
        TRY(store.mark_cull_time(job_id, "cull_scored_at"));
        if (c.judging == 0 || !engine.judge_expected()) TRY(store.mark_cull_time(job_id, "cull_done_at"));
    }
    // Read after the marks above, so a time set by this call already shows in this view.
    std::tie(c.started_at, c.scored_at, c.done_at) = TRY(store.cull_times(job_id));
    c.judge_on_gpu = llama::ON_GPU;
    return v;
}

}  // namespace vedeve::cull
