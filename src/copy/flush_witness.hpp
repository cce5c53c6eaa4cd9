// A flush of a whole backup volume that vouches for many copies at once. Flushing each small file
// and its folder on its own costs the drive two journal commits per file; one `sync_fs` makes
// every write on the volume durable in one. What it can't tell is whose write failed: a write-back
// error is reported to a handle only when it happened after that handle was opened. A witness is
// a handle on the destination opened before the copies it vouches for started writing, so its
// flush reports every failed write of theirs. Immutable once opened; shared by the copies it
// vouches for and closed with the last of them.
//
// A flush reports an error once: the next flush through the same handle no longer sees it. So a
// witness whose flush failed stays failed, and every copy it vouches for flushes on its own (a
// file's own flush still reports its own failed writes), even one that joins a later group.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "error/error.hpp"
#include "platform/fs.hpp"
#include "util/result.hpp"

namespace vedeve::copy {

class FlushWitness {
public:
    // Opens a witness on the folder `root`; none when it can't be opened (the copies then flush
    // on their own).
    static std::shared_ptr<FlushWitness> open(const std::filesystem::path& root, platform::Fs& fs);
    ~FlushWitness();
    FlushWitness(const FlushWitness&) = delete;
    FlushWitness& operator=(const FlushWitness&) = delete;

    // Opening order: of several witnesses, the one with the lowest number saw the most writes.
    std::uint64_t order() const { return order_; }
    // Whether the file open at `fd` lies on the witnessed volume, so `flush` covers it.
    bool covers(int fd) const;
    // Flushes the whole volume (retried while interrupted by a signal); fails when it, or any
    // write on the volume since this witness was opened, failed, and from then on. Not for two
    // threads at once.
    Result<void> flush();

private:
    FlushWitness(platform::Fs& fs, int fd, dev_t device, std::uint64_t order)
        : fs_(fs), fd_(fd), device_(device), order_(order) {}
    platform::Fs& fs_;
    int fd_;
    dev_t device_;
    std::uint64_t order_;
    std::optional<error::AppError> failed_;
};

}  // namespace vedeve::copy
