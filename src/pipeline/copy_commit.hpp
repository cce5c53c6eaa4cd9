// The copies of one local destination between their staging and their record, made durable
// together. A copy of a small file is quick to write; what holds it up is the drive making it
// durable, twice (its bytes before its name, its name before the read-back). So the copies staged
// while one group is being committed wait, and the next group takes all of them: one flush of the
// volume makes their bytes durable, then each gets its name, one more flush makes the names
// durable, and each is read back from the drive and recorded on its own. An idle destination
// commits a copy as soon as it is staged, so a group adds no wait of its own; a copy that commits
// alone or with only a few others (a large file, an idle or slowed job) flushes its own file and
// folders, as a copy always did.
//
// The rule of a verified copy holds for each copy: nothing gets its final name before its bytes
// are on the medium, and nothing is recorded "verified" before its name is on the medium and its
// read-back from the drive matched. A flush that fails makes the copies of the group flush each on
// their own, so only those whose own flush fails fail; a name whose flush fails is removed again.
//
// Used by one copy worker: `witness`, `wait_for_room` and `finish` from its thread, `add` from the
// blocking threads that stage; the groups are committed on the blocking pool, one at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "copy/copy.hpp"
#include "copy/flush_witness.hpp"
#include "error/error.hpp"
#include "pipeline/destination_check.hpp"
#include "pipeline/pass_context.hpp"
#include "util/result.hpp"

namespace vedeve::pipeline {

// One file's copy as its staging left it: the staged copy, or why staging failed.
struct StagedCopy {
    const db::FileRow* file = nullptr;
    std::filesystem::path target;
    Result<copy::Staged> staged;
    // Opened before the staging began writing, so its flush answers for those writes; none when
    // the destination couldn't be opened (the copy then flushes on its own).
    std::shared_ptr<copy::FlushWitness> witness;
};

class CopyCommit {
public:
    // How many staged copies (and bytes) may wait for the next group before the worker holds
    // back new ones.
    struct Room {
        std::size_t files;
        std::uint64_t bytes;
    };

    CopyCommit(PassContext pass, std::size_t idx, DestinationCheck destination, Feeds feeds,
               std::filesystem::path root, Room room);
    // Waits until the last group is committed: a group never outlives its worker.
    ~CopyCommit();
    CopyCommit(const CopyCommit&) = delete;
    CopyCommit& operator=(const CopyCommit&) = delete;

    // The witness for a copy that starts staging now.
    std::shared_ptr<copy::FlushWitness> witness();
    // Hands a staged copy (or its failure) on to the next group.
    void add(StagedCopy copy);
    // Waits while the next group is full; returns at once once a group failed.
    void wait_for_room();
    // Whether a group ended with an error that ends the worker (a store error, a crashed
    // commit). The copies that wait then are dropped and stay "pending".
    bool failed() const;
    // Waits until every copy handed on is committed or dropped; the first error of a group.
    Result<void> finish();

private:
    void run();
    Result<void> commit(std::vector<StagedCopy>& group);
    // Records a copy as failed; when its destination is gone, with that as the reason.
    Result<void> record_failure(const StagedCopy& copy, const error::AppError& error);

    PassContext pass_;
    std::size_t idx_;
    DestinationCheck destination_;
    Feeds feeds_;
    std::filesystem::path root_;
    Room room_;
    copy::DurableFolders durable_;  // for names flushed on their own

    mutable std::mutex m_;
    std::condition_variable changed_;
    std::vector<StagedCopy> waiting_;
    std::uint64_t waiting_bytes_ = 0;
    bool running_ = false;
    Result<void> first_error_;
    std::shared_ptr<copy::FlushWitness> witness_;
};

}  // namespace vedeve::pipeline
