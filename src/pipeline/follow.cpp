/*
 * Polls the gallery service about a job's processing videos, stores what the answers mean, and
 * settles the job's final status whenever no run is active. The loop ends when no video is left
 * and the job isn't running, when no status was written for `limit`, or when an answer makes
 * further polling pointless. Between rounds it waits longer and longer until something changes.
 */
#include "pipeline/follow.hpp"

#include <algorithm>
#include <thread>

#include "db/store.hpp"
#include "folio/doded.hpp"
#include "pipeline/runner.hpp"

namespace vedeve::pipeline {

namespace {

using folio::VideoError;

// The offline flag this cycle has set on a running job's control; cleared when an answer comes,
// and whatever happens when the cycle ends.
class OfflineMark {
public:
    OfflineMark() = default;
    OfflineMark(const OfflineMark&) = delete;
    OfflineMark& operator=(const OfflineMark&) = delete;
    ~OfflineMark() { clear(); }

    // The old control is cleared first, since a new run may have brought another one since the
    // last poll.
    void set(std::shared_ptr<Control> control) {
        clear();
        control->offline.exchange(true);
        control_ = std::move(control);
    }
    void clear() {
        if (control_) control_->offline.exchange(false);
        control_.reset();
    }

private:
    std::shared_ptr<Control> control_;
};

enum class Poll { go_on, end };

// What one answer means for the video; `changed` when a status was written.
Result<Poll> record(db::Store& store, const std::string& job_id, std::int64_t file_id,
                    const Result<folio::Video, VideoError>& answer, bool& changed) {
    auto write = [&](std::string_view status, std::optional<std::string> error) -> Result<Poll> {
        TRY(store.set_video_status(job_id, file_id, status, error));
        changed = true;
        return Poll::go_on;
    };
    if (answer) {
        if (answer->status == "ready") return write("ready", std::nullopt);
        if (answer->status == "failed")
            return write("failed", answer->error.value_or("VuskFolio couldn't process this video"));
        if (answer->status == "uploading")
            return write("failed", "VuskFolio is still waiting for this upload. Retry to send it again.");
        // Another status, such as one still in progress, writes nothing, so the video is asked
        // about again next round.
        return Poll::go_on;
    }
    switch (answer.error().kind) {
        // An unreachable service says nothing about the video, so its status stays. The two kinds
        // below end the whole follower, not just this video, and leave the stored status alone
        // too.
        case VideoError::Kind::Unreachable: return Poll::go_on;
        case VideoError::Kind::SignedOut:
        case VideoError::Kind::NotFound: return Poll::end;
        default: return write("failed", answer.error().message);
    }
}

// Stores the job's final status once it no longer runs; true when it changed.
Result<bool> settle_job(db::Store& store, const std::string& job_id) {
    const auto status = TRY(finished_status(store, job_id));
    return store.set_finished_status(job_id, status);
}

}  // namespace

Result<void> follow_processing(const Env& env, const std::string& job_id, util::Clock::duration limit,
                               const ControlGetter& control_of, const Emitter& emit, const FollowClock& clock) {
    db::Store& store = *env.store;
    const auto interval = env.poll_interval;
    // With an interval of 5 s the waits grow 5, 7.5, 11.25 and so on, up to 60 s.
    const auto longest = 12 * interval;
    auto wait = interval;
    auto since = clock.now();
    OfflineMark offline;

    for (;;) {
        std::shared_ptr<Control> running = control_of();
        // A control whose run has ended counts as none, which lets the job be settled below.
        if (running && !running->running.load()) running.reset();
        // Settling comes before the exit for an empty list, so the final status is stored even
        // when there is nothing to follow.
        if (!running && TRY(settle_job(store, job_id))) emit();

        const auto videos = TRY(store.processing_videos(job_id));
        if (videos.empty()) {
            if (!running) return {};
            since = clock.now();  // the running job may still send videos
        } else if (clock.now() - since >= limit) {
            // This holds during a run as well; the videos keep their processing status.
            return {};
        }

        bool changed = false;
        for (const auto& [file_id, video_id] : videos) {
            const auto job = TRY(store.job(job_id));
            auto answer = env.folio->video(env.server, env.token, job.gallery_id, video_id);
            if (!answer && answer.error().kind == VideoError::Kind::Unreachable) {
                if (running) offline.set(running);
            } else {
                // Even an error answer proves that the service was reached.
                offline.clear();
            }
            if (TRY(record(store, job_id, file_id, answer, changed)) == Poll::end) return {};
        }
        if (changed) {
            // Each written status restarts the whole limit, for all videos of the job.
            since = clock.now();
            // The result isn't needed here, because the changed video status is announced either
            // way.
            if (!running) TRY(settle_job(store, job_id));
            emit();
        }

        if (clock.sleep) clock.sleep(wait);
        else std::this_thread::sleep_for(wait);

        // An empty list also resets the wait, so videos that a running job sends later are picked
        // up at the short interval.
        if (changed || TRY(store.processing_videos(job_id)).empty()) wait = interval;
        else wait = std::min<util::Clock::duration>(wait * 3 / 2, longest);
    }
}

}  // namespace vedeve::pipeline
