/*
 * Works out how far a job's hand-off has come from the store, the cull view and a plan that is
 * built but not carried out, and turns the answer into JSON. `status` returns early when there is
 * no cull or no local drive. Otherwise it picks the state, then passes its findings through
 * `finish_status` (folders, unsorted photos, problems) and `with_copy` (selects-only copies). The
 * sort in `sync` uses the same helpers, so a change to `waiting` also changes when files are
 * moved. A failed store read ends the call with its error.
 */
#include "handoff/status.hpp"

#include "cloud/target.hpp"
#include "cull/engine.hpp"
#include "cull/view.hpp"
#include "db/store.hpp"
#include "pipeline/paths.hpp"
#include "util/text.hpp"

namespace vedeve::handoff {
namespace {

constexpr std::size_t kMaxProblems = 20;

// No default case, so a compiler can warn when a new state has no word here.
std::string_view word(HandoffState state) {
    switch (state) {
        case HandoffState::Waiting: return "waiting";
        case HandoffState::Sorted: return "sorted";
        case HandoffState::Sent: return "sent";
        case HandoffState::Off: break;
    }
    return "off";
}

// Counts the photos from the places handed in, not from the disk, so the number can be right
// before the folder exists. Without a folder path the count is still made and `path` stays empty.
HandoffFolder folder(std::string_view root, const db::JobRow& job, std::string_view name, const Places& places,
                     std::string_view place) {
    HandoffFolder f;
    if (auto path = pipeline::handoff_folder(root, job, name)) f.path = util::lossy_utf8(path->native());
    for (const auto& [id, p] : places)
        if (p == place) ++f.photos;
    return f;
}

json::Json folder_json(const std::optional<HandoffFolder>& f) {
    if (!f) return nullptr;
    json::Json o = json::Json::object();
    o["path"] = f->path;
    o["photos"] = f->photos;
    return o;
}

}  // namespace

HandoffStatus off_status() { return HandoffStatus{}; }

std::optional<std::string> working_drive(const std::vector<std::string>& destinations) {
    for (const auto& d : destinations)
        if (!cloud::is_cloud_destination(d)) return d;
    return std::nullopt;
}

Result<HandoffStatus> status(const pipeline::Env& env, const std::vector<std::string>& destinations,
                             const db::JobRow& job) {
    if (!job.cull) return off_status();
    const auto root = working_drive(destinations);
    if (!root) return off_status();
    auto& store = *env.store;
    const auto view = TRY(cull::view(*env.cull, store, env.previews, job.id));
    const auto files = TRY(store.files(job.id));
    const bool sent = TRY(store.handoff_at(job.id)).has_value();
    // Only computes: the moves in the plan serve below to tell whether a sort is due, and its
    // places give the folder counts.
    auto plan = build_plan(job, files, view.photos, *root, sent, *env.fs);
    // The planning problems of now, then those of the last sort (failed moves and sidecars).
    for (auto& line : TRY(store.handoff_problems(job.id))) plan.problems.push_back(std::move(line));
    // Read again after planning, so a job marked as sent in the meantime is reported as Sent.
    auto sent_at = TRY(store.handoff_at(job.id));
    HandoffState state = HandoffState::Sorted;
    bool needs_sort = false;
    // Sent comes before Waiting, and only a job that is neither can need a sort: its files are not
    // to be moved in the other two states.
    if (sent_at) state = HandoffState::Sent;
    else if (TRY(waiting(store, job, *env.cull, view.counts.pending, view.counts.judging))) state = HandoffState::Waiting;
    else needs_sort = !plan.moves.empty() || !plan.place_updates.empty();
    const auto entries = TRY(store.destination_entries(job.id));
    const bool requested = TRY(copy_requested(store, job));
    const bool needs_mirror =
        state != HandoffState::Waiting && requested ? TRY(selects_need_mirror(store, job.id, entries)) : false;
    return with_copy(store, job,
                     finish_status(state, job, *root, files, plan, std::move(sent_at), needs_sort, needs_mirror));
}

Result<bool> waiting(db::Store& store, const db::JobRow& job, cull::Cull& cull, std::int64_t pending,
                     std::int64_t judging) {
    if (job.status == "queued" || job.status == "paused" || job.status == "running") return true;
    // Failed files count as finished: with 97 verified and 3 failed of 100 the copy no longer
    // holds the job back. Selects-only destinations are skipped because their content depends on
    // the sort, which would otherwise wait for its own result.
    for (const auto& d : TRY(store.destination_progress(job.id)))
        if (d.role != db::DestinationRole::Selects && d.verified + d.failed < d.total) return true;
    if (pending > 0) return true;
    // Photos left for a judge that isn't expected must not block the sort for good.
    return judging > 0 && cull.judge_expected();
}

Result<bool> copy_requested(db::Store& store, const db::JobRow& job) {
    if (!job.select_first) return true;
    return TRY(store.selects_copy_at(job.id)).has_value();
}

Result<bool> selects_need_mirror(db::Store& store, std::string_view job_id,
                                 const std::vector<db::DestinationEntry>& entries) {
    for (const auto& entry : entries) {
        if (entry.role != db::DestinationRole::Selects) continue;
        // One destination out of step is enough, so the remaining ones are not asked about.
        if (TRY(store.selects_pending(job_id, static_cast<std::uint64_t>(entry.idx)))) return true;
    }
    return false;
}

HandoffStatus finish_status(HandoffState state, const db::JobRow& job, std::string_view root,
                            const std::vector<db::FileRow>& files, const Plan& plan,
                            std::optional<std::string> sent_at, bool needs_sort, bool needs_mirror) {
    HandoffStatus s;
    s.state = state;
    s.selects = folder(root, job, "Selects", plan.places, "selects");
    s.others = folder(root, job, "Others", plan.places, "others");
    for (const auto& file : files) {
        if (file.cull_status == "n/a") continue;
        const auto place = plan.places.find(file.id);
        // A missing entry, an entry without a place and an empty place all count as not sorted;
        // files marked "n/a" were passed over above and count nowhere.
        if (place == plan.places.end() || !place->second || place->second->empty()) ++s.not_sorted;
    }
    // Keeps the front of the list, so planning problems crowd out saved ones: with 18 of the first
    // and 5 of the second, only 2 saved ones remain.
    s.problems.assign(plan.problems.begin(), plan.problems.begin() + std::min(plan.problems.size(), kMaxProblems));
    s.sent_at = std::move(sent_at);
    s.needs_sort = needs_sort;
    s.needs_mirror = needs_mirror;
    return s;
}

// Sums up several selects-only destinations as the slowest one, but with the failures of all. With
// 40 of 50 verified and 2 failed on one, and 30 of 50 verified and 1 failed on another, the copy
// reads done 30, failed 3, total 50. Without such a destination `copy` stays unset.
Result<HandoffStatus> with_copy(db::Store& store, const db::JobRow& job, HandoffStatus status) {
    status.select_first = job.select_first;
    status.copy_requested = TRY(copy_requested(store, job));
    const auto progress = TRY(store.destination_progress(job.id));
    const db::DestinationProgress* least = nullptr;  // the first of the lowest verified counts
    std::int64_t failed = 0;
    for (const auto& d : progress) {
        if (d.role != db::DestinationRole::Selects) continue;
        failed += d.failed;
        if (!least || d.verified < least->verified) least = &d;
    }
    if (least) status.copy = SelectsCopy{least->verified, failed, least->total};
    return status;
}

// Every key is written in every state, with null for an absent folder, time or copy, so a reader
// need not tell a missing key from an empty value.
json::Json to_json(const HandoffStatus& s) {
    json::Json o = json::Json::object();
    o["state"] = word(s.state);
    o["selects"] = folder_json(s.selects);
    o["others"] = folder_json(s.others);
    o["notSorted"] = s.not_sorted;
    o["problems"] = s.problems;
    o["sentAt"] = s.sent_at ? json::Json(*s.sent_at) : json::Json(nullptr);
    o["selectFirst"] = s.select_first;
    o["copyRequested"] = s.copy_requested;
    if (s.copy) {
        json::Json c = json::Json::object();
        c["done"] = s.copy->done;
        c["failed"] = s.copy->failed;
        c["total"] = s.copy->total;
        o["copy"] = std::move(c);
    } else {
        o["copy"] = nullptr;
    }
    return o;
}

}  // namespace vedeve::handoff
