/*
 * Ties one folder handle to the volume it lies on. Opening records the device number, and a file
 * is covered when its own device number is the same. Flushing syncs through the handle, and the
 * first failure other than an interruption is kept and answers later flushes without another sync.
 */
#include "copy/flush_witness.hpp"

#include <fcntl.h>

#include <atomic>
#include <cerrno>

namespace vedeve::copy {

std::shared_ptr<FlushWitness> FlushWitness::open(const std::filesystem::path& root, platform::Fs& fs) {
    static std::atomic<std::uint64_t> opened{0};
    auto fd = fs.open(root, O_RDONLY | O_DIRECTORY, 0);
    if (!fd) return nullptr;
    auto meta = fs.fstat(*fd);
    if (!meta) {
        (void)fs.close(*fd);
        return nullptr;
    }
    // The number is taken after both calls succeeded, so a failed open uses none up; the first
    // witness gets 1.
    return std::shared_ptr<FlushWitness>(new FlushWitness(fs, *fd, meta->st_dev, ++opened));
}

FlushWitness::~FlushWitness() { (void)fs_.close(fd_); }

bool FlushWitness::covers(int fd) const {
    auto meta = fs_.fstat(fd);
    return meta && meta->st_dev == device_;
}

Result<void> FlushWitness::flush() {
    if (failed_) return Err(*failed_);
    for (;;) {
        auto r = fs_.sync_fs(fd_);
        if (r) return {};
        if (r.error().code == EINTR) continue;
        failed_ = error::AppError(std::move(r).error());
        return Err(*failed_);
    }
}

}  // namespace vedeve::copy
