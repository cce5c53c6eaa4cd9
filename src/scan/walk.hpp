// The source walk: every regular file below a memory card or folder, with its "/"-joined relative
// path, size and modification time, plus the sub-folders that could not be listed and the
// symbolic links that lead outside the chosen folder. Links below the root are never followed: one
// whose target lies inside the folder is left out, since the target is listed under its own path
// (never copied twice), and one whose target lies outside is skipped and reported, since a backup
// of the folder must not take in whatever else the link reaches. Blocks on the file system
// (run it on a blocking thread); keeps no state, so walks of one source may run at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "util/result.hpp"

namespace vedeve::scan {

// A modification time: seconds since 1970 (negative before) and nanoseconds within the second.
struct FileTime {
    std::int64_t secs = 0;
    std::uint32_t nanos = 0;
    bool operator==(const FileTime&) const = default;
};

struct ScannedFile {
    std::string rel_path;  // relative to the source root, parts joined by "/"
    std::uint64_t size = 0;
    std::optional<FileTime> modified;
    bool operator==(const ScannedFile&) const = default;
};

struct Listing {
    std::vector<ScannedFile> files;     // sorted by rel_path, byte by byte
    // Relative paths of the folders that could not be listed, or not wholly (an entry whose
    // metadata could not be read); such an entry of the root itself is named alone. Sorted.
    std::vector<std::string> unreadable;
    // Relative paths of the links whose targets lie outside the root. Sorted.
    std::vector<std::string> outside_links;
};

// Lists `root`. Fails only when the root cannot be canonicalised or listed; below it, a folder
// that cannot be read, wholly or in part, goes to `unreadable`. A file that vanished, a broken or
// looping link and a link within the root are left out without a word.
Result<Listing> walk(const std::filesystem::path& root);

// A relative path as text: its components (invalid UTF-8 replaced by U+FFFD) joined by "/";
// empty parts and "." parts after the first are no components.
std::string slash(const std::filesystem::path& rel);


}  // namespace vedeve::scan
