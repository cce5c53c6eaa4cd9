/*
 * Lists the photos below a folder with an explicit stack of directories in place of recursion.
 * `scan` takes a directory off the stack, pushes its subdirectories and keeps the regular files
 * whose names pass, with size and time. A directory that can't be read clears `complete` and the
 * walk goes on, while `cancel` ends it before the next one.
 */
#include "search/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "media/kind.hpp"
#include "util/text.hpp"

namespace vedeve::search {

namespace {

bool skipped_name(std::string_view name) {
    return name.starts_with(".") || name == "$RECYCLE.BIN" || name == "System Volume Information";
}

bool searched_photo(std::string_view name) {
    const auto kind = media::classify(name);
    return kind && (*kind == media::Kind::Jpeg || *kind == media::Kind::Raw);
}

// Times before 1970 become 0: cast to unsigned, -1 would turn into a huge number.
std::uint64_t whole_seconds(const struct stat& st) {
    return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

}  // namespace

bool folder_present(const std::string& folder) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Walk scan(const std::string& folder, const std::atomic<bool>& cancel) {
    Walk walk;
    std::vector<std::string> stack{folder};
    while (!stack.empty()) {
        const std::string dir = std::move(stack.back());
        stack.pop_back();
        // Leaving here doesn't touch `complete`, so a cancelled walk can still have it true: read
        // both flags before treating `seen` as the whole folder.
        if (cancel.load()) {
            walk.cancelled = true;
            break;
        }
        DIR* listing = ::opendir(dir.c_str());
        if (!listing) {
            walk.complete = false;
            continue;
        }
        const int fd = ::dirfd(listing);
        for (;;) {
            // `readdir` returns null both at the end and on an error, and only `errno` tells them
            // apart, so it is cleared before each call.
            errno = 0;
            const dirent* entry = ::readdir(listing);
            if (!entry) {
                if (errno != 0) walk.complete = false;
                break;
            }
            const std::string_view raw = entry->d_name;
            if (raw == "." || raw == "..") continue;
            if (skipped_name(util::lossy_utf8(raw))) continue;
            // The type without following links: a link is skipped, whatever it points to. Only
            // the files taken, and entries of a file system that gives no type, are looked up.
            const unsigned char type = entry->d_type;
            if (type != DT_REG && type != DT_DIR && type != DT_UNKNOWN) continue;
            if (type == DT_REG && !searched_photo(raw)) continue;
            std::string path = dir.ends_with('/') ? dir + std::string(raw) : dir + "/" + std::string(raw);
            if (type == DT_DIR) {
                stack.push_back(std::move(path));
                continue;
            }
            struct stat st {};
            // An entry of unknown type may turn out to be a link; without following it, it is
            // neither directory nor regular file and is dropped.
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                stack.push_back(std::move(path));
            } else if (S_ISREG(st.st_mode) && searched_photo(raw)) {
                walk.seen.push_back({util::lossy_utf8(path), static_cast<std::uint64_t>(st.st_size), whole_seconds(st)});
            }
        }
        ::closedir(listing);
    }
    std::sort(walk.seen.begin(), walk.seen.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return walk;
}

}  // namespace vedeve::search
