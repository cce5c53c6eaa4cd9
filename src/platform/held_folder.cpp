/*
 * Walks from a root down to a folder by descriptor, and looks paths up by name to tell whether
 * they are links. open_folder_beneath keeps one folder open at a time: each step opens the next
 * component relative to it, then the move assignment closes the parent. The path kept beside the
 * descriptor names folders in errors and in the created list; nothing below the root is opened by
 * it. is_link and first_link hold no descriptor, so their answers describe just the moment of the
 * call.
 */
#include "platform/held_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace vedeve::platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

Unexpected<error::IoError> refused(const FsPath& path) { return Err(error::IoError::custom(link_refusal(path))); }

// O_NOFOLLOW answers a link with ELOOP, and O_DIRECTORY may answer ENOTDIR first.
bool maybe_link(const error::IoError& e) { return e.code == ELOOP || e.code == ENOTDIR; }

// The root as given, without a trailing separator (which would make the kernel follow a link
// there) and "." for an empty one.
FsPath root_path(const FsPath& root) {
    // "/media/x/./card//" becomes "/media/x/card/" and then "/media/x/card"; the size test keeps a
    // lone "/".
    std::string text = root.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text.empty() ? FsPath(".") : FsPath(text);
}

}  // namespace

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : fs_(other.fs_), fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    // Self-assignment would otherwise close the descriptor being kept.
    if (this != &other) {
        if (fd_ >= 0) (void)fs_->close(fd_);
        fs_ = other.fs_;
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

HeldFolder::~HeldFolder() {
    if (fd_ >= 0) (void)fs_->close(fd_);
}

std::string link_refusal(const FsPath& path) {
    return path.string() + " is a link; VuskVedeve won't copy through it";
}

bool is_link(Fs& fs, const FsPath& path) {
    auto st = fs.stat(root_path(path), false);
    return st && S_ISLNK(st->st_mode);
}

std::optional<FsPath> first_link(Fs& fs, const FsPath& root, const FsPath& rel) {
    FsPath path = root_path(root);
    // The root is examined before any part is added: root "/m" with rel "a/./b" checks "/m",
    // "/m/a" and "/m/a/b".
    for (auto part = rel.begin();; ++part) {
        auto st = fs.stat(path, false);
        if (!st) return std::nullopt;
        if (S_ISLNK(st->st_mode)) return path;
        while (part != rel.end() && (part->empty() || *part == ".")) ++part;
        if (part == rel.end()) return std::nullopt;
        path /= *part;
    }
}

FsResult<OpenedFolder> open_folder_beneath(Fs& fs, const FsPath& root, const FsPath& rel, MissingFolders missing) {
    const FsPath base = root_path(root);
    auto opened = fs.open(base, kFolderFlags, 0);
    if (!opened) {
        // Neither code proves a link, so the path is examined before refusing; otherwise the
        // open's own error stands.
        if (maybe_link(opened.error()) && is_link(fs, base)) return refused(base);
        return Err(std::move(opened).error());
    }
    OpenedFolder out{HeldFolder(fs, *opened, base), {}};
    for (const auto& part : rel) {
        if (part.empty() || part == ".") continue;
        // An absolute part would replace the path it is joined to and make the open ignore the
        // held descriptor.
        if (part == ".." || part.is_absolute()) return Err(error::IoError::from_errno(EINVAL));
        const FsPath path = out.folder.path() / part;
        auto next = fs.open_at(out.folder.fd(), part, kFolderFlags, 0);
        if (!next && next.error().code == ENOENT && missing == MissingFolders::create) {
            auto made = fs.mkdir_at(out.folder.fd(), part, 0777);
            if (made) {
                // EEXIST means another maker came first: the folder is used but not listed as
                // created.
                out.created.push_back(path);
            } else if (made.error().code != EEXIST) {
                return Err(std::move(made).error());
            }
            // The same flags apply again, so a link put there meanwhile is still refused.
            next = fs.open_at(out.folder.fd(), part, kFolderFlags, 0);
        }
        if (!next) {
            if (maybe_link(next.error())) {
                auto st = fs.stat_at(out.folder.fd(), part);
                if (st && S_ISLNK(st->st_mode)) return refused(path);
            }
            return Err(std::move(next).error());
        }
        out.folder = HeldFolder(fs, *next, path);
    }
    return out;
}

}  // namespace vedeve::platform
