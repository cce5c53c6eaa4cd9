#include "pipeline/copy_commit.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "db/store.hpp"
#include "pipeline/copy_worker.hpp"
#include "util/runtime.hpp"

namespace vedeve::pipeline {

namespace fs = std::filesystem;

namespace {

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

// A flush of the whole volume also waits for whatever else is waiting to be written there (other
// programs' files, on a system disk), so it pays off only for a group: a copy alone, or with one
// or two others (a large file, a slowed or idle job), flushes its own file and folders and is
// verified as soon as a copy on its own would be.
constexpr std::size_t kFlushTogetherFrom = 4;

// Drops a staged copy now: its temporary file goes (a named target stays).
void drop(copy::Staged& staged) { copy::Staged gone = std::move(staged); }

// One copy of the group on its way: still in the running until a step fails it.
struct InGroup {
    StagedCopy* copy;
    bool together = false;  // the group's witness answers for its flushes
    std::optional<copy::Persisted> named;
    bool out = false;
    copy::Staged& staged() { return *copy->staged; }
};

}  // namespace

CopyCommit::CopyCommit(PassContext pass, std::size_t idx, DestinationCheck destination, Feeds feeds, fs::path root,
                       Room room)
    : pass_(std::move(pass)),
      idx_(idx),
      destination_(std::move(destination)),
      feeds_(std::move(feeds)),
      root_(std::move(root)),
      room_(room) {}

CopyCommit::~CopyCommit() { (void)finish(); }

std::shared_ptr<copy::FlushWitness> CopyCommit::witness() {
    std::lock_guard lk(m_);
    if (!witness_) witness_ = copy::FlushWitness::open(root_, *pass_.env->fs);
    return witness_;
}

void CopyCommit::add(StagedCopy copy) {
    std::lock_guard lk(m_);
    if (copy.staged) waiting_bytes_ += copy.staged->size;
    waiting_.push_back(std::move(copy));
    if (running_) return;
    running_ = true;
    util::blocking_pool().post([this] { run(); });
}

void CopyCommit::wait_for_room() {
    std::unique_lock lk(m_);
    changed_.wait(lk, [&] { return !first_error_ || (waiting_.size() < room_.files && waiting_bytes_ < room_.bytes); });
}

bool CopyCommit::failed() const {
    std::lock_guard lk(m_);
    return !first_error_;
}

Result<void> CopyCommit::finish() {
    std::unique_lock lk(m_);
    changed_.wait(lk, [&] { return !running_; });
    return first_error_;
}

void CopyCommit::run() {
    for (;;) {
        std::vector<StagedCopy> group;
        bool dropped = false;
        {
            std::lock_guard lk(m_);
            if (waiting_.empty()) {
                running_ = false;
                changed_.notify_all();
                return;
            }
            group.swap(waiting_);
            waiting_bytes_ = 0;
            // The copies of this group hold their witnesses; the next copy opens a new one, so no
            // handle on the drive stays open while nothing is being copied.
            witness_.reset();
            dropped = !first_error_;
            changed_.notify_all();
        }
        // After an error that ends the worker, the copies still coming are dropped: their
        // temporary files go and they stay "pending".
        if (dropped) continue;
        auto done = util::guard_crash("Copy task", [&] { return commit(group); });
        if (!done) {
            std::lock_guard lk(m_);
            if (first_error_) first_error_ = std::move(done);
            changed_.notify_all();
        }
    }
}

Result<void> CopyCommit::record_failure(const StagedCopy& copy, const error::AppError& error) {
    // A drive that went away fails its copies in many ways (a missing folder, a failed flush);
    // what the photographer needs to know is that the drive is gone.
    auto gone = destination_.check();
    const std::string reason = gone ? error.display() : gone.error().display();
    return pass_.env->store->set_copy(pass_.job->id, copy.file->id, idx_, "failed", reason);
}

Result<void> CopyCommit::commit(std::vector<StagedCopy>& group) {
    auto& store = *pass_.env->store;
    platform::Fs& fs = *pass_.env->fs;
    const auto& job = *pass_.job;

    std::vector<InGroup> live;
    for (auto& c : group) {
        if (c.staged) {
            live.push_back(InGroup{&c, false, std::nullopt, false});
        } else {
            TRY(record_failure(c, c.staged.error()));
        }
    }
    auto fail_one = [&](InGroup& g, const error::AppError& error) -> Result<void> {
        g.out = true;
        drop(g.staged());
        return record_failure(*g.copy, error);
    };

    // The bytes: one flush of the volume through the oldest witness (opened before any of these
    // copies began writing), or each file on its own where the witness can't answer for it.
    copy::FlushWitness* witness = nullptr;
    if (live.size() >= kFlushTogetherFrom)
        for (auto& g : live)
            if (auto* w = g.copy->witness.get(); w && (!witness || w->order() < witness->order())) witness = w;
    bool any_together = false;
    for (auto& g : live) {
        g.together = witness && witness->covers(g.staged().temp.fd());
        any_together = any_together || g.together;
    }
    const bool flushed_together = any_together && witness->flush();
    for (auto& g : live) {
        if (g.together && flushed_together) continue;
        g.together = false;
        if (auto own = copy::flush_staged(g.staged()); !own) TRY(fail_one(g, own.error()));
    }

    // Still the recorded volume? Otherwise none of these gets its name: a mount folder left
    // behind by an unplugged drive is the system disk.
    if (auto still = destination_.check(); !still) {
        for (auto& g : live) {
            if (g.out) continue;
            g.out = true;
            discard_staged(std::move(g.staged()), root_);
            TRY(record_failure(*g.copy, still.error()));
        }
        return {};
    }

    // The card check before any name is given: a read that disagrees with an earlier one must
    // never hold the final name, or every retry would meet it there as a different file.
    std::vector<std::pair<std::int64_t, std::string>> hashes;
    std::vector<InGroup*> checked;
    for (auto& g : live) {
        if (g.out) continue;
        hashes.emplace_back(g.copy->file->id, g.staged().hash);
        checked.push_back(&g);
    }
    if (hashes.empty()) return {};
    const auto earlier = TRY(store.record_source_hashes(job.id, hashes));
    for (std::size_t i = 0; i < checked.size(); ++i) {
        if (!earlier[i]) continue;
        InGroup& g = *checked[i];
        g.out = true;
        drop(g.staged());
        TRY(store.set_copy(job.id, g.copy->file->id, idx_, "failed",
                           "Card returned different data than an earlier read (" + earlier[i]->substr(0, 8) +
                               "\u2026) \u2014 the card may be failing"));
    }

    // The names, then one more flush so they are on the medium before anything is read back. An
    // equal file that already stood at the target (a copy named before a crash cut its run
    // short) is flushed too: its name may never have reached the medium.
    bool any_named_together = false;
    for (auto& g : live) {
        if (g.out) continue;
        auto named = copy::name_staged(g.staged());
        if (!named) {
            TRY(fail_one(g, named.error()));
            continue;
        }
        g.named = std::move(*named);
        any_named_together = any_named_together || g.together;
    }
    const bool names_together = any_named_together && witness->flush();
    for (auto& g : live) {
        if (g.out) continue;
        if (!(g.together && names_together)) {
            if (auto own = copy::flush_name(g.staged(), &durable_); !own) {
                if (g.named->created) copy::remove_named(g.copy->target, *g.named, fs);
                TRY(fail_one(g, own.error()));
                continue;
            }
        }
        drop(g.staged());  // the temporary file of a copy that met an equal file goes now
    }

    // Each read back from the drive, not the page cache, and recorded as soon as it is known.
    for (auto& g : live) {
        if (g.out) continue;
        const db::FileRow& file = *g.copy->file;
        auto matches = copy::read_back_matches(g.copy->target, *g.named, fs);
        if (!matches) {
            TRY(record_failure(*g.copy, matches.error()));
        } else if (!*matches) {
            TRY(store.set_copy(job.id, file.id, idx_, "failed", std::string("Checksum mismatch after write")));
        } else {
            TRY(store.set_copy(job.id, file.id, idx_, "verified", std::nullopt));
            TRY(after_verified(pass_, file, feeds_));
        }
    }
    return {};
}

}  // namespace vedeve::pipeline
