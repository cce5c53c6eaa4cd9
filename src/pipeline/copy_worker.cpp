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
#include "pipeline/copy_commit.hpp"
#include "pipeline/copy_pace.hpp"
#include "pipeline/copy_window.hpp"
#include "pipeline/destination_check.hpp"
#include "pipeline/paths.hpp"
#include "platform/held_folder.hpp"
#include "util/runtime.hpp"

namespace vedeve::pipeline {

namespace {

namespace fs = std::filesystem;

struct StageJob {
    fs::path source, target, root;
    std::shared_ptr<copy::FlushWitness> witness;
};

// Up to four small files read from the card at once on one destination (see CopyWindow); a file
// past 8 MiB with the others goes alone.
constexpr std::size_t kFilesInFlight = 4;
constexpr std::uint64_t kBytesInFlight = std::uint64_t{8} << 20;
// Staged copies that may wait for the next durable group (see CopyCommit) before no new file
// starts: enough that one flush of the drive serves many small files, few enough that a group
// stays a short write for the drive.
constexpr CopyCommit::Room kCommitRoom{32, std::uint64_t{32} << 20};

// One file read from the card into a temporary file on one local destination, hashed on the way,
// and handed on to the destination's next durable group. Its flush, name, read-back and record
// come with that group. A crashed staging ends the worker with "Copy task crashed: {}" and leaves
// the copy "pending".
Result<void> stage_one(const PassContext& pass, std::size_t idx, const DestinationCheck& destination,
                       const db::FileRow& file, StageJob s, CopyCommit& commit) {
    auto& counter = pass.control->copied(idx);
    auto staged = util::guard_crash("Copy task", [&] {
        return Result<Result<copy::Staged>>([&]() -> Result<copy::Staged> {
            TRY(destination.check());
            return copy::stage(s.source, s.target, s.root, counter, *pass.env->fs, copy::temp_owner(pass.job->id),
                               copy::Flush::later);
        }());
    });
    if (!staged) return Err(std::move(staged).error());
    commit.add(StagedCopy{&file, std::move(s.target), std::move(*staged), std::move(s.witness)});
    return {};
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
    for (const auto& folder : folders) {
        // Never through a link: what lies beyond it is not this job's to clean.
        const fs::path rel = folder.lexically_normal().lexically_relative(fs::path(root).lexically_normal());
        if (platform::first_link(*pass.env->fs, root, rel)) continue;
        (void)copy::remove_leftovers(folder, owner, *pass.env->fs);
    }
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
    // Declared before the window: the copies being staged hand on to it until the window ends.
    CopyCommit commit(pass, idx, destination, feeds, root, kCommitRoom);
    CopyWindow window(kFilesInFlight, kBytesInFlight);
    Result<void> end;  // the first error that ends the worker, once every copy in flight has ended
    for (FileId id : pending) {
        auto row = pass.files->find(id);
        if (row == pass.files->end()) continue;  // the job's files changed during the pass
        const db::FileRow& file = row->second;
        commit.wait_for_room();
        while (end && !window.admits(file.size)) end = window.take();
        if (!end || commit.failed()) break;
        pace.after(file.size, *pass.control);
        if (!pass.control->checkpoint()) break;

        auto target = target_on(job, root, is_working_drive, file);
        if (!target) {
            end = store.set_copy(job.id, id, idx, "failed", target.error().display());
            if (!end) break;
            continue;
        }
        StageJob s{fs::path(job.source) / file.rel_path, std::move(*target), root, commit.witness()};
        window.start(file.size, [pass, idx, destination, file = &file, s = std::move(s), &commit] {
            return stage_one(pass, idx, destination, *file, s, commit);
        });
    }
    while (window.busy()) {
        auto ended = window.take();
        if (end && !ended) end = std::move(ended);
    }
    auto committed = commit.finish();
    if (end && !committed) end = std::move(committed);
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
