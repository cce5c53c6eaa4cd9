#include "scan/walk.hpp"

#include "util/text.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <unordered_set>

namespace vedeve::scan {
namespace fs = std::filesystem;
namespace {

// Names never listed: anything hidden (which covers ".Trashes", ".fseventsd", ".Spotlight-V100",
// ".TemporaryItems" and the "._" resource-fork files of macOS) and the system folders of Windows.
bool skipped_name(std::string_view name) {
    return name.empty() || name.front() == '.' || name == "$RECYCLE.BIN" ||
           name == "System Volume Information";
}

Result<std::string> real_path(const fs::path& p) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(p.c_str(), nullptr), &std::free);
    if (!real) return fail_io(errno);
    return std::string(real.get());
}

bool vanished_or_broken_link(int error) { return error == ENOENT || error == ELOOP || error == ENOTDIR; }

// Whether canonical `path` is `root` or lies below it.
bool within(std::string_view path, std::string_view root) {
    if (!path.starts_with(root)) return false;
    return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace


std::string slash(const fs::path& rel) {
    const std::string& native = rel.native();
    std::string out;
    bool first = true;
    std::size_t start = 0;
    while (start <= native.size()) {
        std::size_t end = native.find('/', start);
        if (end == std::string::npos) end = native.size();
        std::string_view part(native.data() + start, end - start);
        if (!part.empty() && (part != "." || first)) {
            if (!first) out += '/';
            out += util::lossy_utf8(part);
            first = false;
        }
        start = end + 1;
    }
    return out;
}

Result<Listing> walk(const fs::path& root) {
    const std::string canonical_root = TRY(real_path(root));
    std::unordered_set<std::string> visited{canonical_root};
    std::vector<fs::path> stack{fs::path()};
    Listing listing;

    while (!stack.empty()) {
        const fs::path rel = std::move(stack.back());
        stack.pop_back();
        const fs::path folder = rel.empty() ? root : root / rel;
        std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
        if (!dir) {
            if (rel.empty()) return fail_io(errno);
            listing.unreadable.push_back(slash(rel));
            continue;
        }
        // Set once something in this folder could not be read: the folder is then reported, so
        // files that a failing card or a permission hides never drop out without a word.
        bool partly_unreadable = false;
        auto report = [&](const fs::path& what) {
            if (partly_unreadable) return;
            partly_unreadable = true;
            listing.unreadable.push_back(slash(what));
        };
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (!entry) {
                if (errno == 0) break;
                if (rel.empty()) return fail_io(errno);
                report(rel);
                break;
            }
            const std::string_view raw(entry->d_name);
            if (raw == "." || raw == "..") continue;
            if (skipped_name(util::lossy_utf8(raw))) continue;
            const fs::path entry_rel = rel / std::string(raw);
            const fs::path full = root / entry_rel;
            struct stat st {};
            if (::lstat(full.c_str(), &st) != 0) {
                // A file that vanished is no loss; anything else is.
                if (!vanished_or_broken_link(errno)) report(rel.empty() ? entry_rel : rel);
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                // A broken or looping link holds nothing; one within the folder leads to something
                // listed under its own path.
                auto target = real_path(full);
                if (target && !within(*target, canonical_root)) listing.outside_links.push_back(slash(entry_rel));
                continue;
            }
            if (S_ISREG(st.st_mode)) {
                listing.files.push_back(ScannedFile{
                    slash(entry_rel), static_cast<std::uint64_t>(st.st_size),
                    FileTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)}});
            } else if (S_ISDIR(st.st_mode)) {
                auto real = real_path(full);
                if (!real) continue;
                if (visited.insert(std::move(*real)).second) stack.push_back(entry_rel);
            }
        }
    }
    std::stable_sort(listing.files.begin(), listing.files.end(),
                     [](const ScannedFile& a, const ScannedFile& b) { return a.rel_path < b.rel_path; });
    std::sort(listing.unreadable.begin(), listing.unreadable.end());
    std::sort(listing.outside_links.begin(), listing.outside_links.end());
    return listing;
}

}  // namespace vedeve::scan
