#include "platform/cache_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "util/ids.hpp"

namespace vedeve::platform {
namespace {

constexpr int kTempNameAttempts = 16;

// ".{final name}.{12 hex digits}.tmp": hidden, beside the final name, and never a thumbnail or a
// preview name itself (those end in ".jpg").
FsPath temp_path(const FsPath& path) {
    return path.parent_path() / ("." + path.filename().string() + "." + util::random_hex(6) + ".tmp");
}

FsResult<void> write_all(Fs& fs, int fd, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        auto n = fs.write(fd, data, left);
        if (!n) {
            if (n.error().code == EINTR) continue;
            return Err(std::move(n).error());
        }
        // A write that takes nothing would loop for ever; the device is as good as full.
        if (*n == 0) return Err(error::IoError::from_errno(EIO));
        data += *n;
        left -= *n;
    }
    return {};
}

FsResult<void> flush(Fs& fs, int fd) {
    for (;;) {
        auto r = fs.fsync(fd);
        if (r || r.error().code != EINTR) return r;
    }
}

// Writes and flushes the whole file on `fd`, then closes it; the descriptor is closed on every path.
FsResult<void> fill(Fs& fs, int fd, std::span<const std::uint8_t> bytes) {
    auto written = write_all(fs, fd, bytes);
    if (written) written = flush(fs, fd);
    auto closed = fs.close(fd);
    if (!written) return written;
    // A close can be the first to report a failed write-back (network file systems).
    return closed;
}

// ".tmp" and 6 random letters or digits.
FsPath durable_temp_path(const FsPath& path) {
    return (path.has_parent_path() ? path.parent_path() : FsPath(".")) / (".tmp" + util::random_alphanumeric(6));
}

// Writes `bytes` to a fresh temporary file named by `temp_name` (tried again while the name is
// taken) and flushes it; answers its name. On any failure the temporary file is removed.
FsResult<FsPath> write_temp(Fs& fs, const FsPath& path, std::span<const std::uint8_t> bytes,
                            FsPath (*temp_name)(const FsPath&), mode_t mode, std::optional<mode_t> final_mode = {}) {
    FsPath temp;
    int fd = -1;
    for (int attempt = 0;; ++attempt) {
        temp = temp_name(path);
        auto opened = fs.open(temp, O_WRONLY | O_CREAT | O_EXCL, mode);
        if (opened) {
            fd = *opened;
            // Best effort: FAT and exFAT drives, for one, refuse or ignore it.
            if (final_mode) (void)fs.set_mode(fd, *final_mode);
            break;
        }
        if (opened.error().code != EEXIST || attempt + 1 >= kTempNameAttempts) return Err(std::move(opened).error());
    }
    auto done = fill(fs, fd, bytes);
    if (!done) {
        (void)fs.unlink(temp);
        return Err(std::move(done).error());
    }
    return temp;
}

// The same, then renamed over `path`; a failed rename removes the temporary file.
FsResult<void> write_via_temp(Fs& fs, const FsPath& path, std::span<const std::uint8_t> bytes,
                              FsPath (*temp_name)(const FsPath&), mode_t mode, std::optional<mode_t> final_mode = {}) {
    const FsPath temp = TRY(write_temp(fs, path, bytes, temp_name, mode, final_mode));
    auto done = fs.rename(temp, path);
    if (!done) (void)fs.unlink(temp);
    return done;
}

}  // namespace

FsResult<void> create_folders(Fs& fs, const FsPath& folder) {
    if (folder.empty()) return {};
    auto existing = fs.stat(folder, true);
    if (existing) {
        if (S_ISDIR(existing->st_mode)) return {};
        return Err(error::IoError::from_errno(EEXIST));
    }
    if (existing.error().code != ENOENT) return Err(std::move(existing).error());
    const FsPath parent = folder.parent_path();
    if (parent != folder && !folder.filename().empty()) {
        auto made = create_folders(fs, parent);
        if (!made) return made;
    }
    auto made = fs.mkdir(folder, 0777);
    // Another writer may have made it meanwhile.
    if (!made && made.error().code == EEXIST) {
        auto now = fs.stat(folder, true);
        if (now && S_ISDIR(now->st_mode)) return {};
    }
    return made;
}

FsResult<FsPath> write_temporary_beside(Fs& fs, const FsPath& path, std::span<const std::uint8_t> bytes) {
    return write_temp(fs, path, bytes, temp_path, 0666);
}

FsResult<void> write_file_safely(Fs& fs, const FsPath& path, std::span<const std::uint8_t> bytes) {
    return write_via_temp(fs, path, bytes, temp_path, 0666);
}

FsResult<void> write_file_durably(Fs& fs, const FsPath& path, std::span<const std::uint8_t> bytes,
                                  std::optional<mode_t> mode) {
    TRY(write_via_temp(fs, path, bytes, durable_temp_path, 0600, mode));
    return sync_folder(fs, path.has_parent_path() ? path.parent_path() : FsPath("."));
}

FsResult<void> write_and_close(Fs& fs, int fd, std::span<const std::uint8_t> bytes) { return fill(fs, fd, bytes); }

FsResult<void> sync_folder(Fs& fs, const FsPath& folder) {
    const int fd = TRY(fs.open(folder, O_RDONLY | O_DIRECTORY, 0));
    auto synced = flush(fs, fd);
    (void)fs.close(fd);
    return synced;
}

}  // namespace vedeve::platform
