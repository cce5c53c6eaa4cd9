/*
 * Keeps at most one upload task per job and repeats its passes until nothing is left to do.
 * `start` claims the job and spawns a thread for `run`, which calls `upload_pass`, then either
 * repeats at once, ends, or sleeps and claims again. A pass checks the mode, drive, hand-off,
 * holds and plan before it gives each eligible RAW file and its sidecar to `process`. The claim
 * map is the shared state: an entry means a task owns the job, and its flag means another pass was
 * asked for.
 */
#include "originals/uploader.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "db/store.hpp"
#include "folio/doded.hpp"
#include "media/kind.hpp"
#include "pipeline/paths.hpp"
#include "util/text.hpp"

namespace vedeve::originals {

namespace fs = std::filesystem;
using std::chrono::seconds;

bool Uploader::claim(const std::string& job_id) {
    auto jobs = jobs_.lock();
    auto [at, inserted] = jobs->try_emplace(job_id, false);
    // The owner may already be past the files this request is about, so it's told to go round once
    // more.
    if (!inserted) at->second = true;
    return inserted;
}

// Testing the flag and dropping the claim happen under one lock. A request therefore either sets
// the flag in time or finds the job free and starts its own task; none is lost between the two.
bool Uploader::repeat_or_release(const std::string& job_id) {
    auto jobs = jobs_.lock();
    auto at = jobs->find(job_id);
    if (at == jobs->end()) return false;
    if (at->second) {
        at->second = false;
        return true;
    }
    jobs->erase(at);
    return false;
}

bool Uploader::following(const std::string& job_id) { return jobs_.lock()->contains(job_id); }

Result<handoff::HandoffState> real_handoff(const pipeline::Env& env, const std::vector<std::string>& destinations,
                                           const db::JobRow& job) {
    return TRY(handoff::status(env, destinations, job)).state;
}

// In Split mode "Day1/a.nef" becomes "Selects/Day1/a.nef" when placed in the selects and
// "Others/Day1/a.nef" otherwise, also without a place. Other modes than Split and Selects keep the
// path unchanged.
std::string wanted_path(db::OriginalsMode mode, std::string_view rel_path, const std::optional<std::string>& place) {
    const bool selects = place && *place == "selects";
    switch (mode) {
        case db::OriginalsMode::Split:
            return std::string(selects ? "Selects/" : "Others/") + std::string(rel_path);
        case db::OriginalsMode::Selects:
            return std::string(selects ? "Selects/" : "Unselected/") + std::string(rel_path);
        default:
            return std::string(rel_path);
    }
}

std::string sidecar_rel(std::string_view rel_path) {
    fs::path path{std::string(rel_path)};
    path.replace_extension("xmp");
    std::string out = util::lossy_utf8(path.native());
    // Archive keys and paths use forward slashes whatever the separator in the input.
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

namespace {

constexpr std::string_view kNoCapability = "This VuskFolio doesn't accept RAW originals yet. Choose Off for now.";
constexpr std::string_view kNoRaw = "RAW originals need a VuskFolio plan with RAW. Upgrade the plan, or choose Off.";
constexpr std::string_view kNotConfirmed = "VuskFolio didn't confirm RAW archive access \xC2\xB7 waiting for a plan check";
constexpr std::string_view kCouldNotConfirm = "VuskFolio couldn't confirm RAW archive access \xC2\xB7 ";

// Holds the job: its originals still to upload, and the job itself, with one message and link.
Result<bool> hold(db::Store& store, std::string_view job_id, std::string_view message,
                  const std::optional<std::string>& link) {
    // One lock covers both updates, so originals and job change together. The result is false
    // because a quick retry wouldn't lift a hold.
    auto c = store.lock();
    TRY(c->execute("UPDATE originals SET status = 'held', error = ?1, upgrade_url = ?2 "
                   "WHERE job_id = ?3 AND status IN ('pending', 'uploading')",
                   message, link, job_id));
    TRY(c->execute("UPDATE jobs SET originals_hold_error = ?1, originals_hold_upgrade_url = ?2 WHERE id = ?3", message,
                   link, job_id));
    return false;
}

}  // namespace

// True asks `run` for a retry after a delay, false leaves that to the pending count. Local checks
// come before the request to the service, so a pass that can't upload costs no network call.
Result<bool> upload_pass(const Inputs& in) {
    const auto& env = *in.env;
    const auto& job = in.job;
    db::Store& store = *env.store;
    const auto mode = job.originals;
    if (mode == db::OriginalsMode::Off || job.gallery_id.empty()) return false;

    const auto drive = handoff::working_drive(in.destinations);
    if (!drive) return false;
    // Copy statuses are looked up by the drive's position in the destination list.
    const auto drive_idx = static_cast<std::int64_t>(
        std::find(in.destinations.begin(), in.destinations.end(), *drive) - in.destinations.begin());

    // The archive folder depends on the cull result, so these two modes wait until the hand-off
    // has sorted or sent the files.
    if (mode == db::OriginalsMode::Split || mode == db::OriginalsMode::Selects) {
        const auto state = TRY(in.handoff(env, in.destinations, job));
        if (state != handoff::HandoffState::Sorted && state != handoff::HandoffState::Sent) return false;
    }
    if (TRY(store.originals_held(job.id))) return false;

    const auto me = env.folio->me(env.server, env.token);
    switch (me.kind) {
        // The one ending that asks for a retry: no answer says nothing about the plan, so no hold
        // is written.
        case folio::MeLookup::Kind::Unreachable:
            return true;
        case folio::MeLookup::Kind::NotFound:
            return hold(store, job.id, kNotConfirmed, std::nullopt);
        case folio::MeLookup::Kind::Refused:
            return hold(store, job.id, std::string(kCouldNotConfirm) + me.text, std::nullopt);
        case folio::MeLookup::Kind::Found: {
            if (!me.profile) return hold(store, job.id, kNoCapability, std::nullopt);
            const auto& caps = me.profile->capabilities;
            if (std::find(caps.begin(), caps.end(), "originals_archive") == caps.end())
                return hold(store, job.id, kNoCapability, std::nullopt);
            if (!me.profile->plan || !me.profile->plan->raw)
                return hold(store, job.id, kNoRaw, env.server + "/studio/settings/plan");
            break;
        }
    }

    const auto wait = [&](std::chrono::milliseconds d) { in.sleep(d); };
    std::set<std::string> handled;
    const auto files = TRY(store.files(job.id));
    for (const auto& file : files) {
        if (file.kind != media::Kind::Raw) continue;
        // The relative path is the row's key, so a second file entry with the same path would work
        // on the same row.
        if (!handled.insert(file.rel_path).second) continue;
        const bool selects = file.cull_place && *file.cull_place == "selects";
        if (mode == db::OriginalsMode::Full) {
            if (job.select_first) continue;
            if (TRY(store.copy_status(job.id, file.id, drive_idx)) != "verified") continue;
        } else {
            if (!file.cull_place) continue;
            // With select_first, only selects whose copy on the working drive is verified go on;
            // without it the copy status isn't asked in these modes.
            if (job.select_first && (!selects || TRY(store.copy_status(job.id, file.id, drive_idx)) != "verified"))
                continue;
        }
        // A changed destination path affects where the file is read and archived, while the row's
        // key stays the original relative path and so keeps its upload history.
        const std::string& target_rel = file.dest_rel ? *file.dest_rel : file.rel_path;
        const auto wanted = wanted_path(mode, target_rel, file.cull_place);
        const auto working = TRY(pipeline::placed_path(*drive, job, target_rel, media::Kind::Raw, file.cull_place));
        // In Selects mode the other files are still passed on, without starting an upload: one
        // archived earlier under "Selects/" is moved to "Unselected/".
        const bool include = mode != db::OriginalsMode::Selects || selects;
        const auto source_hash = TRY(store.source_hash(job.id, file.id));

        TRY(process(store, *env.folio, env.server, env.token, job,
                    Target{file.id, file.rel_path, file.rel_path, working, wanted, source_hash}, include, wait));

        fs::path sidecar = working;
        sidecar.replace_extension("xmp");
        std::error_code ec;
        // An error while looking counts as no sidecar and doesn't end the pass.
        if (!fs::is_regular_file(sidecar, ec)) continue;
        const auto key = sidecar_rel(file.rel_path);
        // No source hash is given because a sidecar may be rewritten after the copy.
        TRY(process(store, *env.folio, env.server, env.token, job,
                    Target{std::nullopt, key, key, sidecar, wanted_path(mode, sidecar_rel(target_rel), file.cull_place),
                           std::nullopt},
                    include, wait));
    }
    return false;
}

// Unscaled, the delays run 30, 60, 120, 240 and then 300 seconds. The claim is already given up
// during the sleep, so a new request can start its own task meanwhile.
void run(const std::shared_ptr<Uploader>& claims, const Inputs& in) {
    const auto first = util::scaled(seconds(30));
    const auto longest = util::scaled(seconds(300));
    auto delay = first;
    for (;;) {
        // A failed or crashed pass counts as one that needs no retry; the pending count decides.
        auto pass = util::guard_crash("Originals upload", [&] { return upload_pass(in); });
        const bool retry = pass && *pass;
        // A request made during the pass is served without a delay, and the back-off starts over.
        if (claims->repeat_or_release(in.job.id)) {
            delay = first;
            continue;
        }
        if (!retry) {
            auto progress = in.env->store->originals_progress(in.job.id, in.job.originals);
            if (!progress || progress->pending < 1) return;
        }
        in.sleep(delay);
        delay = std::min(delay * 2, longest);
        // Another task took the job during the sleep. The failed claim has flagged it for one more
        // pass, so this one can end.
        if (!claims->claim(in.job.id)) return;
    }
}

void start_claimed(std::shared_ptr<Uploader> claims, Inputs in) {
    // Copied first, because `in` is moved into the thread and the failure path still needs the id.
    const std::string job_id = in.job.id;
    auto started = util::spawn_thread("Originals upload", [claims, in = std::move(in)] { run(claims, in); });
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().display().c_str());
        std::fflush(stderr);
        // Without a thread the claim must go, or the job could not be started again. The first
        // call may only clear the flag, so it repeats until the entry is erased.
        while (claims->repeat_or_release(job_id)) {
        }
    }
}

void start(std::shared_ptr<Uploader> claims, Inputs in) {
    if (claims->claim(in.job.id)) start_claimed(std::move(claims), std::move(in));
}

}  // namespace vedeve::originals
