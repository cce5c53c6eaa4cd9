#include "pipeline/copy_worker.hpp"

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>

#include "cloud/target.hpp"
#include "copy/copy.hpp"
#include "db/store.hpp"
#include "originals/spawn.hpp"
#include "pipeline/cloud_copy_worker.hpp"
#include "pipeline/copy_pace.hpp"
#include "pipeline/copy_window.hpp"
#include "pipeline/destination_check.hpp"
#include "pipeline/paths.hpp"
#include "util/runtime.hpp"

namespace vedeve::pipeline {

namespace {

namespace fs = std::filesystem;

// A staged copy whose destination stopped being the recorded volume while it was made (the drive
// went away between the check and the first folder): drops the temporary file, then every folder
// between the target's and the root that is empty now, innermost first. Copies beside this one
// may have made those folders or written into them; the last of them to leave removes them, so
// nothing of any of them stays on whatever disk now holds the root's path.
void discard_staged(copy::Staged staged, const fs::path& root) {
    fs::path folder = staged.target.parent_path();
    { copy::Staged gone = std::move(staged); }
    const fs::path below = folder.lexically_normal().lexically_relative(root.lexically_normal());
    if (below.empty() || *below.begin() == "..") return;
    std::error_code ec;
    for (const auto& part : below) {
        if (part == "." || !fs::remove(folder, ec)) return;  // only an empty folder goes
        folder = folder.parent_path();
    }
}

struct CopyJob {
    fs::path source, target, root;
    std::shared_ptr<copy::DurableFolders> durable;  // of this destination, for this pass
};

// Up to four small files in flight on one destination (see CopyWindow); a file past 8 MiB with the
// others goes alone.
constexpr std::size_t kFilesInFlight = 4;
constexpr std::uint64_t kBytesInFlight = std::uint64_t{8} << 20;

// One file onto one local destination: stage, card check, persist, read-back from the medium.
Result<void> copy_body(const PassContext& pass, const DestinationCheck& destination, FileId id, const CopyJob& c,
                       std::atomic<std::uint64_t>& counter) {
    platform::Fs& fs = *pass.env->fs;
    TRY(destination.check());
    auto staged = TRY(copy::stage(c.source, c.target, c.root, counter, fs, copy::temp_owner(pass.job->id)));
    // Checked again before the name is given: a root that is a volume's own mount folder stays
    // behind as a bare folder when the drive goes, and `stage` could then have written there.
    if (auto still = destination.check(); !still) {
        discard_staged(std::move(staged), c.root);
        return still;
    }
    // The card check comes before the name is given: a read that disagrees with an earlier one
    // must never hold the final name, or every retry would meet it there as a different file.
    auto earlier = TRY(pass.env->store->record_source_hash(pass.job->id, id, staged.hash));
    if (earlier) {
        { copy::Staged dropped = std::move(staged); }  // removes the temporary file
        return fail("Card returned different data than an earlier read (" + earlier->substr(0, 8) +
                    "\u2026) \u2014 the card may be failing");
    }
    auto persisted = TRY(copy::persist_reporting(std::move(staged), c.durable.get()));
    if (!TRY(copy::read_back_matches(c.target, persisted, fs))) return fail("Checksum mismatch after write");
    return {};
}

// A copied file's outcome in the store, then its hand-on: runs on the blocking thread that copied
// it, so a pause that holds the worker never holds back the record of a copy already made. A
// crashed copy body ends the worker with "Copy task crashed: {}" and leaves the copy "pending".
Result<void> copy_and_record(const PassContext& pass, std::size_t idx, const DestinationCheck& destination,
                             const db::FileRow& file, const CopyJob& c, const Feeds& feeds) {
    auto& store = *pass.env->store;
    auto& counter = pass.control->copied(idx);
    auto outcome = util::guard_crash(
        "Copy task", [&] { return Result<Result<void>>(copy_body(pass, destination, file.id, c, counter)); });
    if (!outcome) return Err(std::move(outcome).error());
    if (!*outcome) return store.set_copy(pass.job->id, file.id, idx, "failed", outcome->error().display());
    TRY(store.set_copy(pass.job->id, file.id, idx, "verified", std::nullopt));
    return after_verified(pass, file, feeds);
}

// The file's target on this destination; its hand-off place counts on the working drive only.
Result<fs::path> target_on(const db::JobRow& job, const std::string& root, bool is_working_drive,
                           const db::FileRow& file) {
    const auto& target_rel = file.dest_rel ? *file.dest_rel : file.rel_path;
    return placed_path(root, job, target_rel, file.kind, is_working_drive ? file.cull_place : std::nullopt);
}

// A quit, crash or power cut in the middle of a copy leaves its temporary file behind. No copy of
// this job runs while a pass starts, so what carries the job's name in the folders of its pending
// copies is its own leftover; other jobs' temporary files stay. A leftover that can't be removed
// is no reason to hold back the copies.
void remove_own_leftovers(const PassContext& pass, const std::string& root, bool is_working_drive,
                          const std::vector<FileId>& pending) {
    const auto& job = *pass.job;
    std::set<fs::path> folders;
    for (FileId id : pending) {
        auto row = pass.files->find(id);
        if (row == pass.files->end()) continue;
        const db::FileRow& file = row->second;
        if (auto target = target_on(job, root, is_working_drive, file)) folders.insert(target->parent_path());
    }
    const std::string owner = copy::temp_owner(job.id);
    for (const auto& folder : folders) (void)copy::remove_leftovers(folder, owner, *pass.env->fs);
}

Result<void> local_copy_worker(const PassContext& pass, std::size_t idx, const Feeds& feeds) {
    auto& store = *pass.env->store;
    const auto& job = *pass.job;
    const std::string& root = (*pass.destinations)[idx];
    const auto destination = DestinationCheck::record(root, pass.env->volume_roots, *pass.env->fs);
    const bool is_working_drive = working_destination(*pass.destinations, job) == idx;
    CopyPace pace(pass.env->copy_rate);

    auto pending = TRY(store.pending_copies(job.id, idx));
    remove_own_leftovers(pass, root, is_working_drive, pending);
    const auto durable = std::make_shared<copy::DurableFolders>();
    CopyWindow window(kFilesInFlight, kBytesInFlight);
    Result<void> end;  // the first error that ends the worker, once every copy in flight has ended
    for (FileId id : pending) {
        auto row = pass.files->find(id);
        if (row == pass.files->end()) continue;  // the job's files changed during the pass
        const db::FileRow& file = row->second;
        while (end && !window.admits(file.size)) end = window.take();
        if (!end) break;
        pace.after(file.size, *pass.control);
        if (!pass.control->checkpoint()) break;

        auto target = target_on(job, root, is_working_drive, file);
        if (!target) {
            end = store.set_copy(job.id, id, idx, "failed", target.error().display());
            if (!end) break;
            continue;
        }
        CopyJob c{fs::path(job.source) / file.rel_path, std::move(*target), root, durable};
        window.start(file.size, [pass, idx, destination, file = &file, c = std::move(c), feeds] {
            return copy_and_record(pass, idx, destination, *file, c, feeds);
        });
    }
    while (window.busy()) {
        auto ended = window.take();
        if (end && !ended) end = std::move(ended);
    }
    return end;
}

}  // namespace

Result<void> copy_worker(const PassContext& pass, std::size_t idx, const Feeds& feeds) {
    if (auto target = cloud::CloudTarget::parse((*pass.destinations)[idx]))
        return cloud_copy_worker(pass, idx, *target, feeds);
    return local_copy_worker(pass, idx, feeds);
}

Result<void> after_verified(const PassContext& pass, const db::FileRow& file, const Feeds& feeds) {
    const auto& job = *pass.job;
    const bool photo = is_photo(file.kind);
    if (feeds.cull && job.cull && photo && (file.cull_status == "pending" || file.cull_status == "waiting_model"))
        feeds.cull->send(file.id);
    if (feeds.preview && photo && file.preview_status == "pending") feeds.preview->send(file.id);
    if (feeds.video && file.kind == media::Kind::Video) {
        auto status = TRY(pass.env->store->video_status(job.id, file.id));
        if (status == "pending" || status == "uploading") feeds.video->send(file.id);
    }
    if (job.originals != db::OriginalsMode::Off) {
        if (auto destinations = pass.env->store->destinations(job.id))
            originals::spawn(*pass.env, job, *destinations);
    }
    return {};
}

}  // namespace vedeve::pipeline
