/*
 * Runs the cull, preview and video queues of a pass and keeps the table of followed jobs. The
 * workers separate two kinds of failure: one that concerns a single file is stored as its status
 * and the loop goes on, while a store error or a broken task leaves the loop through TRY and ends
 * the pass. The follower table is independent of them and guards each operation with one lock.
 */
#include "pipeline/pass_workers.hpp"

#include <algorithm>
#include <chrono>

#include "cull/process.hpp"
#include "db/store.hpp"
#include "pipeline/blocking.hpp"
#include "pipeline/publish.hpp"
#include "pipeline/render_file.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace vedeve::pipeline {

Result<void> cull_worker(const PassContext& pass, const Receiver<FileId>& cull) {
    auto& store = *pass.env->store;
    while (auto id = cull.recv()) {
        if (!pass.control->checkpoint()) break;
        auto row = pass.files->find(*id);
        if (row == pass.files->end()) continue;
        // Two results are nested here: TRY takes the outer one, a failure of the task itself, and
        // `outcome` keeps the analysis result for this file.
        auto outcome = TRY(run_blocking<cull::Processed>("Cull task", [pass, file = row->second] {
            return cull::process(*pass.env->store, *pass.job, *pass.destinations, file, *pass.env->cull,
                                 pass.env->previews);
        }));
        // A file stored as "waiting_model" isn't retried in this loop; the next pass seeds it
        // again.
        if (outcome)
            TRY(store.set_cull_status(pass.job->id, *id, outcome->waiting_model ? "waiting_model" : "done", std::nullopt));
        else
            TRY(store.set_cull_status(pass.job->id, *id, "failed", outcome.error().display()));
    }
    return {};
}

Result<void> preview_worker(const PassContext& pass, const Receiver<FileId>& previews, const Sender<FileId>& uploads) {
    auto& store = *pass.env->store;
    while (auto id = previews.recv()) {
        if (!pass.control->checkpoint()) break;
        auto row = pass.files->find(*id);
        if (row == pass.files->end()) continue;
        auto outcome = TRY(run_blocking<std::filesystem::path>("Preview task", [pass, file = row->second] {
            return render_file(*pass.env, *pass.job, *pass.destinations, file);
        }));
        if (outcome) {
            // The status is stored before the id is sent, so the upload worker finds the preview's
            // path in the store.
            TRY(store.set_preview(pass.job->id, *id, "done", util::lossy_utf8(outcome->string()), std::nullopt));
            if (!pass.job->review) uploads.send(*id);
        } else {
            TRY(store.set_preview(pass.job->id, *id, "failed", std::nullopt, outcome.error().display()));
        }
    }
    return {};
}

// Stays with one video until it is settled, so later videos wait behind one that can't be reached.
// The delay starts afresh for each video.
Result<void> video_worker(const PassContext& pass, const Receiver<FileId>& videos) {
    const auto longest_wait = util::scaled(std::chrono::seconds(30));
    while (auto id = videos.recv()) {
        auto delay = pass.env->retry_base;
        for (;;) {
            if (!pass.control->checkpoint()) return {};
            // Read again before each attempt, so a video whose status was changed during the pause
            // is not published again.
            auto status = TRY(pass.env->store->video_status(pass.job->id, *id));
            if (status != "pending" && status != "uploading") break;
            auto outcome = TRY(publish_video(pass, *id));
            if (outcome == VideoOutcome::stop) return {};
            if (outcome == VideoOutcome::settled) {
                pass.control->offline = false;
                break;
            }
            pass.control->offline = true;
            pass.control->sleep(delay);
            // Doubles up to the cap: after 16 seconds comes 30, not 32.
            delay = std::min<util::Clock::duration>(delay * 2, longest_wait);
        }
    }
    return {};
}

bool Followers::following(const std::string& job_id) { return jobs_.lock()->count(job_id) > 0; }

bool Followers::add(const std::string& job_id) {
    auto jobs = jobs_.lock();
    // The insert and the repeat flag share one lock, so of two simultaneous requests exactly one
    // gets true.
    auto [entry, added] = jobs->try_emplace(job_id, false);
    if (!added) entry->second = true;
    return added;
}

// Checks the flag and erases the entry under the same lock. A concurrent `add` therefore either
// sets the flag in time for another cycle or finds no entry and starts a new follower; no request
// is lost between the two.
bool Followers::again(const std::string& job_id) {
    auto jobs = jobs_.lock();
    auto entry = jobs->find(job_id);
    if (entry == jobs->end()) return false;
    if (entry->second) {
        entry->second = false;
        return true;
    }
    jobs->erase(entry);
    return false;
}

// Drops the entry even when a repeat was asked; an unknown job is no error.
void Followers::remove(const std::string& job_id) { jobs_.lock()->erase(job_id); }

}  // namespace vedeve::pipeline
