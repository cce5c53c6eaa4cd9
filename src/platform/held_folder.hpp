// platform::HeldFolder: a folder held open by descriptor, and the walk that opens one below a
// chosen root without passing through a symbolic link. Calls relative to a held folder keep
// acting inside it whatever later happens to its path (renamed away, replaced by a link to
// another drive), so a backup copy opened this way can't be redirected mid-job. Move-only; its
// descriptor is only read, so one held folder may serve several threads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/fs.hpp"

namespace vedeve::platform {

class HeldFolder {
public:
    HeldFolder(Fs& fs, int fd, FsPath path) : fs_(&fs), fd_(fd), path_(std::move(path)) {}
    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder();

    int fd() const { return fd_; }
    // The path the folder had when it was opened.
    const FsPath& path() const { return path_; }
    Fs& fs() const { return *fs_; }

private:
    Fs* fs_;
    int fd_;
    FsPath path_;
};

// What a copy answers where a folder or file it would write through is a symbolic link.
std::string link_refusal(const FsPath& path);

enum class MissingFolders { fail, create };

struct OpenedFolder {
    HeldFolder folder;
    std::vector<FsPath> created;  // folders the walk made, outermost first
};

// Opens `root` / `rel` one component at a time with O_NOFOLLOW: neither the root's own last
// component nor any folder below it may be a symbolic link (the folders above the root are the
// system's and are followed). With `MissingFolders::create` the missing folders below the root
// are made, never the root itself, so a destination whose drive is gone fails instead of being
// rebuilt on the system disk. A link on the way fails with `link_refusal` of its path; anything
// else with the system's error. `rel` is relative and holds no "..".
FsResult<OpenedFolder> open_folder_beneath(Fs& fs, const FsPath& root, const FsPath& rel,
                                           MissingFolders missing = MissingFolders::fail);

// Whether `path` is a symbolic link itself (lstat, a trailing separator ignored); false when it
// can't be examined.
bool is_link(Fs& fs, const FsPath& path);

// The first of `root` itself and the folders of `rel` below it, outermost first, that is a
// symbolic link; none when there is no link down to the first one missing. For checks before a
// job writes anything; the writes themselves go through `open_folder_beneath`.
std::optional<FsPath> first_link(Fs& fs, const FsPath& root, const FsPath& rel);

}  // namespace vedeve::platform
