/*
 * Drives a job's queues from the first copy to the last upload. Stored statuses fill the queues
 * first, then copy worker 0 adds files as they are verified, previews pass on to uploads, and
 * videos have a queue of their own. Shutdown depends on sender ownership: a queue closes when its
 * last sender is gone, so each sender held here must be dropped once its workers have their
 * copies. The copy, cull and preview workers are drained first, then review approvals are awaited,
 * then the publishing workers are drained.
 */
#include "pipeline/pass.hpp"

#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

#include "db/store.hpp"
#include "pipeline/copy_worker.hpp"
#include "pipeline/pass_workers.hpp"
#include "pipeline/publish.hpp"
#include "pipeline/worker_group.hpp"

namespace vedeve::pipeline {

namespace {

// Counts the processors this process may run on, which can be fewer than the machine has. The
// fallback may return 0, which the two functions below turn into 2 workers.
std::size_t available_processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

// Keeps the first error of the pass; every error stops the job so that each worker ends at its
// next check.
struct FirstError {
    std::optional<error::AppError> error;
    void take(Result<void> end, Control& control) {
        if (end) return;
        // Runs for later errors too, although only the first is kept.
        control.stop();
        if (!error) error = std::move(end).error();
    }
};

void drain(WorkerGroup& group, FirstError& first, Control& control) {
    while (auto end = group.next()) first.take(std::move(*end), control);
}

}  // namespace

// One worker per 8 processors, between 2 and 8: 8 processors give 2, 32 give 4, 128 give 8.
std::size_t cull_workers_for(std::size_t processors) {
    return processors == 0 ? 2 : std::clamp<std::size_t>(processors / 8, 2, 8);
}

// One worker per 2 processors, between 1 and 4: a single processor gives 1, 6 give 3, 16 give 4.
std::size_t preview_workers_for(std::size_t processors) {
    return processors == 0 ? 2 : std::clamp<std::size_t>(processors / 2, 1, 4);
}

Result<void> run_pass(const std::shared_ptr<const Env>& env, const std::string& job_id,
                      const std::shared_ptr<Control>& control) {
    auto& store = *env->store;
    auto job = std::make_shared<const db::JobRow>(TRY(store.job(job_id)));
    auto destinations = std::make_shared<const std::vector<std::string>>(TRY(store.destinations(job_id)));
    auto file_map = std::make_shared<std::map<FileId, db::FileRow>>();
    for (auto& row : TRY(store.files(job_id))) file_map->emplace(row.id, std::move(row));
    const PassContext pass{env, control, job, destinations, file_map};

    auto [preview_tx, preview_rx] = channel<FileId>();
    auto [upload_tx, upload_rx] = channel<FileId>();
    auto [video_tx, video_rx] = channel<FileId>();
    auto [cull_tx, cull_rx] = channel<FileId>();

    // With copies to make, a file may go on only once its copy on destination 0 is verified.
    // Without destinations, or when selection comes first, there is no such copy to wait for and
    // each file counts as ready.
    const bool copies_decide = !destinations->empty() && !job->select_first;
    auto verified = [&](FileId id) -> Result<bool> {
        if (!copies_decide) return true;
        // Compared in place: a status moved out of the result left g++ unsure it was ever set.
        const auto status = store.copy_status(job_id, id, 0);
        if (!status) return Err(status.error());
        return *status == "verified";
    };
    // Seeds work left by an earlier pass. Files not verified yet are skipped here, since copy
    // worker 0 feeds them later.
    for (const auto& [id, file] : *file_map) {
        if (!TRY(verified(id))) continue;
        const bool photo = is_photo(file.kind);
        // "waiting_model" is queued again on each pass, so a file held back for the model gets
        // another try.
        if (job->cull && photo && (file.cull_status == "pending" || file.cull_status == "waiting_model"))
            cull_tx.send(id);
        if (!photo) continue;
        if (file.preview_status == "pending") {
            preview_tx.send(id);
        } else if (file.preview_status == "done" && file.upload_status == "pending") {
            // A finished preview whose file has gone from disk is rendered again, as the upload
            // would have nothing to send.
            std::error_code ec;
            const bool preview_exists = file.preview_path && std::filesystem::exists(*file.preview_path, ec);
            (preview_exists ? upload_tx : preview_tx).send(id);
        }
    }
    for (FileId id : TRY(store.queued_videos(job_id))) {
        if (!TRY(verified(id))) continue;
        video_tx.send(id);
    }

    const auto roles = TRY(store.destination_roles(job_id));
    WorkerGroup copy_group;
    for (std::size_t idx = 0; idx < destinations->size(); ++idx) {
        // A destination beyond the end of `roles` counts as a normal copy destination.
        if (idx < roles.size() && roles[idx] == db::DestinationRole::Selects) continue;
        Feeds feeds;
        // One feeder is enough: if each copy worker held the senders, a file would be queued once
        // per destination.
        if (idx == 0) feeds = Feeds{preview_tx, video_tx, cull_tx};
        copy_group.spawn("copy " + std::to_string(idx),
                         [pass, idx, feeds = std::move(feeds)] { return copy_worker(pass, idx, feeds); });
    }
    // The remaining senders now belong to copy worker 0, so these queues close when it ends. Kept
    // here, they would leave the cull and preview workers waiting and the first drain would never
    // return.
    preview_tx.reset();
    video_tx.reset();
    cull_tx.reset();

    const std::size_t processors = available_processors();
    for (std::size_t i = 0; i < cull_workers_for(processors); ++i)
        copy_group.spawn("cull", [pass, rx = cull_rx] { return cull_worker(pass, rx); });
    for (std::size_t i = 0; i < preview_workers_for(processors); ++i)
        copy_group.spawn("preview", [pass, rx = preview_rx, tx = upload_tx] { return preview_worker(pass, rx, tx); });
    // With review on, the control keeps an upload sender so that approvals can still queue files
    // after the preview workers have ended.
    if (job->review) *control->review.lock() = upload_tx;
    upload_tx.reset();

    // A separate group, because uploads must outlive the review wait; its workers start now and
    // publish while copies still run.
    WorkerGroup publish_group;
    for (int i = 0; i < 3; ++i)
        publish_group.spawn("upload", [pass, rx = upload_rx] { return upload_worker(pass, rx); });
    publish_group.spawn("video", [pass, rx = video_rx] { return video_worker(pass, rx); });

    FirstError first;
    drain(copy_group, first, *control);

    if (job->review) {
        for (;;) {
            // The ticket is taken before the stop flag and the count are read. An approval that
            // arrives between the count and the wait then still ends the wait instead of being
            // missed.
            auto ticket = control->arm_wake_or_approval();
            if (control->stopped) break;
            auto counts = store.counts(job_id);
            if (!counts) {
                // Closing the upload queue and stopping the job lets the publishing workers end on
                // this early return.
                control->review.lock()->reset();
                control->stop();
                return Err(std::move(counts).error());
            }
            if (counts->review_waiting == 0) break;
            control->wait_wake_or_approval(ticket);
        }
        // Drops the last upload sender; without this the upload workers would wait on an open
        // queue and the next drain would hang.
        control->review.lock()->reset();
    }

    drain(publish_group, first, *control);
    if (first.error) return Err(std::move(*first.error));
    return {};
}

}  // namespace vedeve::pipeline
