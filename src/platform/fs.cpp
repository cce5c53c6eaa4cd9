/*
 * Turns Linux file calls into `FsResult` values behind the `Fs` interface. Calls that only succeed
 * or fail go through `check`, while those that yield a descriptor, a count or a `stat` test their
 * own result and hand errno to `os_error`. The object holds no state, so threads share it without
 * a lock. A nameless file is opened first, written through its descriptor, then named by a link
 * call before that descriptor is closed. The two predicates at the end sort the errors of
 * exclusive renames and nameless files, so a caller can choose another method.
 */
#include "platform/fs.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vedeve::platform {
namespace {

// Takes the code as an argument rather than reading errno, because `drop_cache` gets its error as
// a return value.
Unexpected<error::IoError> os_error(int code) { return Err(error::IoError::from_errno(code)); }

// Fits calls that return 0 on success and set errno otherwise. It reads errno itself, so nothing
// that could change errno may run between the system call and this.
FsResult<void> check(int rc) {
    if (rc != 0) return os_error(errno);
    return {};
}

class LinuxFs final : public Fs {
public:
    FsResult<int> open(const FsPath& path, int flags, mode_t mode) override {
        int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd < 0) return os_error(errno);
        return fd;
    }

    // Linux releases the descriptor even when close reports EINTR, so a failed close must not be
    // repeated: the number may already belong to another thread's file.
    FsResult<void> close(int fd) override { return check(::close(fd)); }

    FsResult<std::size_t> read(int fd, void* buf, std::size_t len) override {
        // A count of 0 is a success and means end of file (or `len` 0); an interrupted call comes
        // back as an EINTR error.
        ssize_t n = ::read(fd, buf, len);
        if (n < 0) return os_error(errno);
        return static_cast<std::size_t>(n);
    }

    FsResult<std::size_t> write(int fd, const void* buf, std::size_t len) override {
        ssize_t n = ::write(fd, buf, len);
        if (n < 0) return os_error(errno);
        return static_cast<std::size_t>(n);
    }

    FsResult<void> fsync(int fd) override { return check(::fsync(fd)); }

    FsResult<void> sync_fs(int fd) override { return check(::syncfs(fd)); }

    FsResult<void> drop_cache(int fd) override {
        // posix_fadvise returns the error number instead of setting errno.
        int rc = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        if (rc != 0) return os_error(rc);
        return {};
    }

    FsResult<struct stat> fstat(int fd) override {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return os_error(errno);
        return st;
    }

    FsResult<struct stat> stat(const FsPath& path, bool follow_links) override {
        struct stat st {};
        int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
        if (rc != 0) return os_error(errno);
        return st;
    }

    FsResult<void> set_modified(int fd, const timespec& modified) override {
        // The first entry is the access time, the second the modification time. UTIME_OMIT sits in
        // the nanosecond field and makes the kernel ignore the 0 seconds beside it.
        timespec times[2] = {{0, UTIME_OMIT}, modified};
        return check(::futimens(fd, times));
    }

    FsResult<void> set_mode(int fd, mode_t mode) override { return check(::fchmod(fd, mode)); }

    FsResult<void> mkdir(const FsPath& path, mode_t mode) override {
        return check(::mkdir(path.c_str(), mode));
    }

    FsResult<void> rename_noreplace(const FsPath& from, const FsPath& to) override {
        return check(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
    }

    FsResult<void> rename(const FsPath& from, const FsPath& to) override {
        return check(::rename(from.c_str(), to.c_str()));
    }

    FsResult<void> unlink(const FsPath& path) override { return check(::unlink(path.c_str())); }

    FsResult<int> open_anonymous(const FsPath& folder, mode_t mode) override {
        // O_EXCL must stay out of these flags: with O_TMPFILE it would forbid naming the file
        // later through `link_fd`.
        int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd < 0) return os_error(errno);
        return fd;
    }

    FsResult<void> link_fd(int fd, const FsPath& to) override {
        // Naming a descriptor directly needs a privilege; its entry under /proc does not.
        if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return {};
        // Only these three codes lead to the second attempt; ENOENT is what Linux answers when the
        // privilege is lacking. Others, such as EEXIST for a taken name, are final.
        if (errno != ENOENT && errno != EPERM && errno != EACCES) return os_error(errno);
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        // The /proc entry is a symbolic link, so AT_SYMLINK_FOLLOW is needed to link the open file
        // instead of the entry itself.
        return check(::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW));
    }

    FsResult<int> open_at(int dir, const FsPath& name, int flags, mode_t mode) override {
        int fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC, mode);
        if (fd < 0) return os_error(errno);
        return fd;
    }

    FsResult<struct stat> stat_at(int dir, const FsPath& name) override {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
        return st;
    }

    FsResult<void> mkdir_at(int dir, const FsPath& name, mode_t mode) override {
        return check(::mkdirat(dir, name.c_str(), mode));
    }

    FsResult<void> rename_noreplace_at(int from_dir, const FsPath& from, int to_dir, const FsPath& to) override {
        return check(::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE));
    }

    FsResult<void> rename_at(int from_dir, const FsPath& from, int to_dir, const FsPath& to) override {
        return check(::renameat(from_dir, from.c_str(), to_dir, to.c_str()));
    }

    // With flags 0 this removes files and links, not folders, which would need AT_REMOVEDIR.
    FsResult<void> unlink_at(int dir, const FsPath& name) override { return check(::unlinkat(dir, name.c_str(), 0)); }

    FsResult<int> open_anonymous_at(int dir, mode_t mode) override {
        // "." names the held folder itself, so its path isn't looked up again.
        int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd < 0) return os_error(errno);
        return fd;
    }

    FsResult<void> link_fd_at(int fd, int dir, const FsPath& to) override {
        if (::linkat(fd, "", dir, to.c_str(), AT_EMPTY_PATH) == 0) return {};
        if (errno != ENOENT && errno != EPERM && errno != EACCES) return os_error(errno);
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        // `dir` applies only to the new name; the /proc path is absolute and needs no base folder.
        return check(::linkat(AT_FDCWD, proc.c_str(), dir, to.c_str(), AT_SYMLINK_FOLLOW));
    }
};

}  // namespace

Fs& real_fs() {
    static Fs* fs = new LinuxFs();  // never destroyed: threads outlive static destructors
    return *fs;
}

bool exclusive_rename_unsupported(const error::IoError& e) {
    return e.code == EINVAL || e.code == ENOSYS || e.code == EOPNOTSUPP;
}

// EISDIR belongs here because O_TMPFILE contains the O_DIRECTORY bit: a kernel that doesn't know
// the flag sees a folder being opened for writing. ENOSPC or EACCES, for example, give false and
// remain real failures.
bool anonymous_files_unsupported(const error::IoError& e) {
    return e.code == EOPNOTSUPP || e.code == EISDIR || e.code == EINVAL || e.code == ENOSYS;
}

}  // namespace vedeve::platform
