/*
 * Puts a package's files under "versions" and points the "current" link at them. install_from,
 * shared by both install_package overloads, streams the package twice through package::read: first
 * into a MeasureSink that counts and keeps the version text, then into a DiskSink that writes. A
 * failed check between the passes ends the install before the disk is touched. Crash safety rests
 * on the order of syncs: file contents, then their folders, then the rename into "versions", and
 * the link last. install_root_of supplies the InstallRoot the others work on, and prune_versions
 * clears old folders once the new version runs.
 */
#include "updater/install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "updater/package.hpp"
#include "updater/version.hpp"

namespace vedeve::updater {
namespace fs = std::filesystem;
namespace {

std::string os_error(const std::string& what, const fs::path& path, int code) {
    return what + " " + path.string() + ": " + std::strerror(code);
}

// Flushes a file's contents or, with `folder`, the names a folder holds: a new or renamed entry
// can vanish in a crash until its parent folder is synced. A read-only descriptor is enough for
// fsync.
Result<void, std::string> sync_path(const fs::path& path, bool folder) {
    int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return Err(os_error("Couldn't open", path, errno));
    int rc = ::fsync(fd);
    // Kept before close, which may overwrite errno.
    int code = errno;
    ::close(fd);
    if (rc != 0) return Err(os_error("Couldn't sync", path, code));
    return {};
}

// Writes the entries below a fresh folder. Names are clean and no entry is a link, so every path
// stays inside it; nothing that exists is ever opened for writing (O_EXCL), so an entry named
// twice fails.
class DiskSink final : public package::Sink {
public:
    // The base counts as a folder made here, so sync_folders covers files at the package's top
    // level too.
    explicit DiskSink(fs::path base) : base_(std::move(base)) { folders_.push_back(base_); }
    // A read that fails between begin_file and end_file leaves a descriptor open, which is closed
    // here.
    ~DiskSink() override {
        if (fd_ >= 0) ::close(fd_);
    }

    Result<void, std::string> folder(const std::string& name) override { return make_folders(base_ / name); }

    // Parents are made on demand, so a package needn't list "bin" before "bin/x". fd_ and path_
    // describe the one file open at a time: write and end_file need a begin_file that succeeded.
    Result<void, std::string> begin_file(const std::string& name, bool executable) override {
        const fs::path path = base_ / name;
        TRY(make_folders(path.parent_path()));
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0755 : 0644);
        if (fd_ < 0) return Err(os_error("Couldn't create", path, errno));
        path_ = path;
        return {};
    }

    Result<void, std::string> write(std::string_view chunk) override {
        // The system may take fewer bytes than asked, say 3000 of 4096; the loop goes on with the
        // other 1096. EINTR means no byte was taken, so the same chunk is tried again.
        while (!chunk.empty()) {
            ssize_t n = ::write(fd_, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Err(os_error("Couldn't write", path_, errno));
            chunk.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    Result<void, std::string> end_file() override {
        int rc = ::fsync(fd_);
        int code = errno;
        ::close(fd_);
        // Cleared before the result is looked at, or the destructor would close the same number
        // again after a failed sync.
        fd_ = -1;
        if (rc != 0) return Err(os_error("Couldn't sync", path_, code));
        return {};
    }

    // Every folder made here, so each one's entries reach the disk.
    Result<void, std::string> sync_folders() const {
        // make_folders records a parent before its children, so the reverse order syncs the
        // deepest first: lib/a, then lib, then the base.
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) TRY(sync_path(*it, true));
        return {};
    }

private:
    // Recursion makes the missing parents first and ends at base_: for "lib/a" it makes "lib",
    // then "lib/a". A folder already there is accepted, so entries can share parents.
    Result<void, std::string> make_folders(const fs::path& path) {
        if (path == base_) return {};
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return {};
            return Err("The update package names " + path.lexically_relative(base_).string() +
                       " as both a file and a folder");
        }
        TRY(make_folders(path.parent_path()));
        if (::mkdir(path.c_str(), 0755) != 0) return Err(os_error("Couldn't create", path, errno));
        folders_.push_back(path);
        return {};
    }

    fs::path base_;
    std::vector<fs::path> folders_;
    int fd_ = -1;
    fs::path path_;
};

// The first, reading pass: checks every entry and adds up what unpacking will write, without
// touching the disk; keeps the package's version file.
class MeasureSink final : public package::Sink {
public:
    Result<void, std::string> folder(const std::string&) override {
        ++entries_;
        return {};
    }
    Result<void, std::string> begin_file(const std::string& name, bool) override {
        ++entries_;
        in_version_ = name == kVersionFile;
        // Set even when the file turns out empty, so check_version_file can tell an empty version
        // file from a missing one.
        if (in_version_) version_text_.emplace();
        return {};
    }
    Result<void, std::string> write(std::string_view chunk) override {
        bytes_ += chunk.size();
        // Tested on each chunk, so reading stops once the total passes the limit, not at the
        // package's end.
        if (bytes_ > kMaxUnpacked)
            return Err("The update package unpacks to more than " + std::to_string(kMaxUnpacked >> 30) +
                       " GiB, the most an update may hold");
        // Bounds the memory used, however long the file: chunks of 40 and 40 bytes give 80, and
        // the most is 63 + 64 = 127.
        if (in_version_ && version_text_->size() < 64) version_text_->append(chunk.substr(0, 64));
        return {};
    }
    Result<void, std::string> end_file() override {
        in_version_ = false;
        return {};
    }

    // The bytes unpacking takes on disk, with a block's rounding for every entry.
    std::uint64_t room() const { return bytes_ + entries_ * 4096; }
    const std::optional<std::string>& version_text() const { return version_text_; }

private:
    std::uint64_t bytes_ = 0;
    std::uint64_t entries_ = 0;
    bool in_version_ = false;
    std::optional<std::string> version_text_;
};

// Rounds up: 1,500,000 bytes read as "2 MB".
std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + 999'999) / 1'000'000) + " MB"; }

// The version file names `version` on one line.
Result<void, std::string> check_version_file(const std::optional<std::string>& text, std::string_view version) {
    if (!text) return Err("The update package doesn't name its version in " + std::string(kVersionFile));
    std::string named = *text;
    // One final newline is allowed: "0.2.8\n" matches 0.2.8, but "0.2.8\r\n" doesn't.
    if (!named.empty() && named.back() == '\n') named.pop_back();
    if (named != version)
        return Err("The update package is version \"" + named.substr(0, 32) + "\", not the version " +
                   std::string(version) + " it was signed for");
    return {};
}

// Free room on the file system of `folder` for `needed` bytes, with some to spare for the system.
Result<void, std::string> check_room(const fs::path& folder, std::uint64_t needed) {
    constexpr std::uint64_t kSpare = 16 * 1'000'000;
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return Err(os_error("Couldn't read the free space of", folder, errno));
    // f_bavail counts the blocks an ordinary user may take, in units of f_frsize: 1,000 blocks of
    // 4,096 bytes are 4,096,000 bytes.
    const std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    if (free < needed + kSpare)
        return Err("There isn't enough free space to install the update: it needs " + megabytes(needed + kSpare) +
                   " and " + folder.string() + " has " + megabytes(free) + " free");
    return {};
}

// For clean-up whose failure must not replace the real result. A missing path is no error, and a
// link is removed itself, not what it points to.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

}  // namespace

Result<InstallRoot, std::string> install_root_of(const fs::path& exe) {
    const std::string not_ours = "This copy of VuskVedeve at " + exe.string() +
                                 " doesn't update itself: it isn't in an install folder with \"versions\" and "
                                 "\"current\". Update it the way it was installed.";
    // From /r/versions/0.2.8/bin/app the three steps up give `bin`, then `running` as
    // /r/versions/0.2.8, then `versions`; one more gives the root /r.
    const fs::path bin = exe.parent_path();
    const fs::path running = bin.parent_path();
    const fs::path versions = running.parent_path();
    if (exe.filename().empty() || bin.filename() != "bin" || versions.filename() != "versions")
        return Err(not_ours);
    const fs::path root = versions.parent_path();
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(root / "current", ec))) return Err(not_ours);
    const fs::path current = fs::canonical(root / "current", ec);
    // The second canonical call resets `ec`, hence a test on each side of it. "current" must lead
    // straight into "versions" but needn't name `running`: between an install and the restart it
    // names the newer version.
    if (ec || current.parent_path() != fs::canonical(versions, ec) || ec) return Err(not_ours);
    return InstallRoot{root, running, exe.filename().string()};
}

std::vector<std::string> prune_versions(const InstallRoot& at) {
    std::vector<std::string> removed;
    std::error_code ec;
    const fs::path current = fs::canonical(at.root / "current", ec);
    // When the two differ, pruning would delete the folder this program runs from.
    if (ec || current != fs::canonical(at.running, ec) || ec) return removed;
    for (const auto& entry : fs::directory_iterator(at.root / "versions", ec)) {
        // An entry that can't be compared is kept, since it might be the current version.
        if (fs::equivalent(entry.path(), current, ec) || ec) continue;
        // Only folders: anything else here was not put there by an install.
        if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
        remove_quietly(entry.path());
        removed.push_back(entry.path().filename().string());
    }
    // A failed sync is ignored: at worst a removed folder is back after a crash, for a later call
    // to remove.
    if (!removed.empty()) (void)sync_path(at.root / "versions", true);
    return removed;
}

namespace {

template <typename Source>
Result<fs::path, std::string> install_from(const InstallRoot& at, std::string_view version, const Source& package) {
    // The version names a folder: only a semantic version (no "/", no "..") may.
    if (auto parsed = Version::parse(version); !parsed)
        return Err("The update's version \"" + std::string(version) + "\" is not a semantic version");
    const fs::path versions = at.root / "versions";
    const fs::path target = versions / std::string(version);
    std::error_code ec;
    // Replacing the running folder would take the program's own files away. A target that doesn't
    // exist makes equivalent answer false, so a new version goes on.
    if (fs::equivalent(target, at.running, ec))
        return Err("The update's version " + std::string(version) + " is the one running now");

    {
        MeasureSink measured;
        TRY(package::read(package, measured));
        TRY(check_version_file(measured.version_text(), version));
        TRY(check_room(versions, measured.room()));
    }

    const fs::path partial = versions / ("." + std::string(version) + ".partial");
    remove_quietly(partial);  // left by an attempt that was cut short
    if (::mkdir(partial.c_str(), 0755) != 0) return Err(os_error("Couldn't create", partial, errno));
    // A lambda, so that a failure in each of these steps reaches the one clean-up below.
    auto placed = [&]() -> Result<void, std::string> {
        DiskSink sink(partial);
        TRY(package::read(package, sink));
        TRY(sink.sync_folders());
        const fs::path program = partial / "bin" / at.name;
        struct stat st {};
        // lstat doesn't follow links, so the program must itself be a regular file that its owner
        // may execute. This comes before the rename, so a package without it never gets a
        // version's name.
        if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
            return Err("The update package has no program at bin/" + at.name);
        // symlink_status also finds a link whose target is gone, which would otherwise pass as a
        // free name.
        if (fs::exists(fs::symlink_status(target, ec))) {
            // A folder of this version from an earlier attempt (perhaps the one "current" names
            // after an install whose restart failed): swapped with the new one in one step where
            // the file system can, so "current" never names a missing folder; the old one is
            // removed after.
            if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
                remove_quietly(partial);
                return sync_path(versions, true);
            }
            // A plain rename can't replace a folder that has entries, so without the exchange the
            // target has to go first.
            fs::remove_all(target, ec);
            if (ec) return Err(os_error("Couldn't remove", target, ec.value()));
        }
        if (::rename(partial.c_str(), target.c_str()) != 0) return Err(os_error("Couldn't rename", partial, errno));
        // The folder's new name must be on disk before "current" points to it.
        return sync_path(versions, true);
    }();
    if (!placed) {
        remove_quietly(partial);
        return Err(placed.error());
    }

    // A fresh link renamed over "current": readers see the old version or the new, never none.
    const fs::path link = at.root / ".current.new";
    ::unlink(link.c_str());
    // Relative to the folder that holds the link, as in "versions/0.2.9", so it still resolves if
    // the whole root is moved.
    const fs::path relative = fs::path("versions") / std::string(version);
    if (::symlink(relative.c_str(), link.c_str()) != 0) return Err(os_error("Couldn't create", link, errno));
    // symlink fails on a name that exists, while rename replaces it. If this fails, the new
    // version's folder stays, and a later attempt at that version finds it as `target`.
    if (::rename(link.c_str(), (at.root / "current").c_str()) != 0) {
        int code = errno;
        ::unlink(link.c_str());
        return Err(os_error("Couldn't replace", at.root / "current", code));
    }
    TRY(sync_path(at.root, true));
    return at.root / "current" / "bin" / at.name;
}

}  // namespace

Result<fs::path, std::string> install_package(const InstallRoot& at, std::string_view version,
                                              const package::File& package) {
    return install_from(at, version, package);
}

Result<fs::path, std::string> install_package(const InstallRoot& at, std::string_view version,
                                              std::string_view package) {
    return install_from(at, version, package);
}

}  // namespace vedeve::updater
