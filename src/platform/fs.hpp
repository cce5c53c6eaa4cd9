// platform::Fs: the one interface to the file-system calls that the verified copy engine (and
// anything else that writes onto a backup drive) makes. `real_fs()` is the process-wide Linux
// implementation; `FsWrapper` forwards every call to another `Fs`, so a test overrides one call
// (a failing rename, a full disk, a vanished drive at the n-th write) and keeps the rest real.
// Calls are thin: one system call each, no retries, errors as `IoError` values carrying errno.
// The `_at` calls act relative to a folder held open by descriptor (openat(2) and its kin), so a
// symbolic link planted in the path above that folder can't send them elsewhere.
// Implementations must be safe to call from several threads at once; `real_fs()` is.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <ctime>
#include <filesystem>

#include "error/error.hpp"
#include "util/result.hpp"

namespace vedeve::platform {

using FsPath = std::filesystem::path;

template <class T>
using FsResult = Result<T, error::IoError>;

class Fs {
public:
    Fs() = default;
    virtual ~Fs() = default;
    Fs(const Fs&) = delete;
    Fs& operator=(const Fs&) = delete;

    // open(2); returns the descriptor. O_CLOEXEC is always added.
    virtual FsResult<int> open(const FsPath& path, int flags, mode_t mode) = 0;
    virtual FsResult<void> close(int fd) = 0;
    // One read(2) / write(2); a short count is returned as it is.
    virtual FsResult<std::size_t> read(int fd, void* buf, std::size_t len) = 0;
    virtual FsResult<std::size_t> write(int fd, const void* buf, std::size_t len) = 0;
    // fsync(2): the file's data and metadata reach the medium (a folder's entries, for a folder).
    virtual FsResult<void> fsync(int fd) = 0;
    // syncfs(2) of the file system that holds `fd`: every file's data and metadata written there
    // reach the medium. Reports a write-back error on that file system since `fd` was opened
    // (or since the last `sync_fs` through it), whichever file it hit.
    virtual FsResult<void> sync_fs(int fd) = 0;
    // posix_fadvise(POSIX_FADV_DONTNEED) over the whole file: drops its clean cached pages.
    virtual FsResult<void> drop_cache(int fd) = 0;
    virtual FsResult<struct stat> fstat(int fd) = 0;
    // stat(2) when `follow_links`, else lstat(2).
    virtual FsResult<struct stat> stat(const FsPath& path, bool follow_links) = 0;
    // futimens(2) setting the modification time only; the access time is left alone.
    virtual FsResult<void> set_modified(int fd, const timespec& modified) = 0;
    // fchmod(2): the permission bits of the open file.
    virtual FsResult<void> set_mode(int fd, mode_t mode) = 0;
    virtual FsResult<void> mkdir(const FsPath& path, mode_t mode) = 0;
    // renameat2(RENAME_NOREPLACE): fails with EEXIST when `to` exists; EINVAL, ENOSYS or
    // EOPNOTSUPP where the file system cannot do it (see `exclusive_rename_unsupported`).
    virtual FsResult<void> rename_noreplace(const FsPath& from, const FsPath& to) = 0;
    // rename(2), which replaces an existing `to`.
    virtual FsResult<void> rename(const FsPath& from, const FsPath& to) = 0;
    virtual FsResult<void> unlink(const FsPath& path) = 0;
    // open(2) of `folder` with O_TMPFILE for writing: a file without a name that goes with its
    // last descriptor unless `link_fd` names it. EOPNOTSUPP, EISDIR or EINVAL where the file
    // system has no such files (see `anonymous_files_unsupported`).
    virtual FsResult<int> open_anonymous(const FsPath& folder, mode_t mode) = 0;
    // linkat(2) giving the file open at `fd` the name `to`; EEXIST when `to` exists, which is
    // left as it was.
    virtual FsResult<void> link_fd(int fd, const FsPath& to) = 0;

    // openat(2) of `name` in the folder open at `dir`. O_CLOEXEC is always added.
    virtual FsResult<int> open_at(int dir, const FsPath& name, int flags, mode_t mode) = 0;
    // fstatat(2) of `name` in the folder open at `dir`, never following a link there.
    virtual FsResult<struct stat> stat_at(int dir, const FsPath& name) = 0;
    virtual FsResult<void> mkdir_at(int dir, const FsPath& name, mode_t mode) = 0;
    // renameat2(RENAME_NOREPLACE) between two held folders; errors as `rename_noreplace`.
    virtual FsResult<void> rename_noreplace_at(int from_dir, const FsPath& from, int to_dir, const FsPath& to) = 0;
    // renameat(2), which replaces an existing `to`.
    virtual FsResult<void> rename_at(int from_dir, const FsPath& from, int to_dir, const FsPath& to) = 0;
    virtual FsResult<void> unlink_at(int dir, const FsPath& name) = 0;
    // `open_anonymous` in the folder open at `dir`.
    virtual FsResult<int> open_anonymous_at(int dir, mode_t mode) = 0;
    // `link_fd` naming the file open at `fd` `to` in the folder open at `dir`.
    virtual FsResult<void> link_fd_at(int fd, int dir, const FsPath& to) = 0;
};

// The Linux implementation, shared by the whole process and never destroyed.
Fs& real_fs();

// Forwards every call to `target`; subclass it and override the calls a test wants to fail.
class FsWrapper : public Fs {
public:
    explicit FsWrapper(Fs& target) : target_(target) {}

    FsResult<int> open(const FsPath& path, int flags, mode_t mode) override {
        return target_.open(path, flags, mode);
    }
    FsResult<void> close(int fd) override { return target_.close(fd); }
    FsResult<std::size_t> read(int fd, void* buf, std::size_t len) override {
        return target_.read(fd, buf, len);
    }
    FsResult<std::size_t> write(int fd, const void* buf, std::size_t len) override {
        return target_.write(fd, buf, len);
    }
    FsResult<void> fsync(int fd) override { return target_.fsync(fd); }
    FsResult<void> sync_fs(int fd) override { return target_.sync_fs(fd); }
    FsResult<void> drop_cache(int fd) override { return target_.drop_cache(fd); }
    FsResult<struct stat> fstat(int fd) override { return target_.fstat(fd); }
    FsResult<struct stat> stat(const FsPath& path, bool follow_links) override {
        return target_.stat(path, follow_links);
    }
    FsResult<void> set_modified(int fd, const timespec& modified) override {
        return target_.set_modified(fd, modified);
    }
    FsResult<void> set_mode(int fd, mode_t mode) override { return target_.set_mode(fd, mode); }
    FsResult<void> mkdir(const FsPath& path, mode_t mode) override {
        return target_.mkdir(path, mode);
    }
    FsResult<void> rename_noreplace(const FsPath& from, const FsPath& to) override {
        return target_.rename_noreplace(from, to);
    }
    FsResult<void> rename(const FsPath& from, const FsPath& to) override {
        return target_.rename(from, to);
    }
    FsResult<void> unlink(const FsPath& path) override { return target_.unlink(path); }
    FsResult<int> open_anonymous(const FsPath& folder, mode_t mode) override {
        return target_.open_anonymous(folder, mode);
    }
    FsResult<void> link_fd(int fd, const FsPath& to) override { return target_.link_fd(fd, to); }
    FsResult<int> open_at(int dir, const FsPath& name, int flags, mode_t mode) override {
        return target_.open_at(dir, name, flags, mode);
    }
    FsResult<struct stat> stat_at(int dir, const FsPath& name) override { return target_.stat_at(dir, name); }
    FsResult<void> mkdir_at(int dir, const FsPath& name, mode_t mode) override {
        return target_.mkdir_at(dir, name, mode);
    }
    FsResult<void> rename_noreplace_at(int from_dir, const FsPath& from, int to_dir, const FsPath& to) override {
        return target_.rename_noreplace_at(from_dir, from, to_dir, to);
    }
    FsResult<void> rename_at(int from_dir, const FsPath& from, int to_dir, const FsPath& to) override {
        return target_.rename_at(from_dir, from, to_dir, to);
    }
    FsResult<void> unlink_at(int dir, const FsPath& name) override { return target_.unlink_at(dir, name); }
    FsResult<int> open_anonymous_at(int dir, mode_t mode) override { return target_.open_anonymous_at(dir, mode); }
    FsResult<void> link_fd_at(int fd, int dir, const FsPath& to) override { return target_.link_fd_at(fd, dir, to); }

protected:
    Fs& target() { return target_; }

private:
    Fs& target_;
};

// Whether an error of `rename_noreplace` means the file system has no exclusive rename
// (EINVAL, ENOSYS or EOPNOTSUPP on Linux), rather than a real failure.
bool exclusive_rename_unsupported(const error::IoError& e);

// Whether an error of `open_anonymous` means the file system has no nameless files (exFAT, FAT,
// many network shares), rather than a real failure.
bool anonymous_files_unsupported(const error::IoError& e);

}  // namespace vedeve::platform
