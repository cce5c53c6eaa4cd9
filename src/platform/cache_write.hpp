// Writes of the application's cache files (source thumbnails, job previews), and of other files
// replaced as a whole (XMP sidecars), that no reader ever
// sees half done: the bytes go to a hidden temporary name in the target's folder, are flushed, and
// the temporary file is renamed over the final name in one step. A failure at any step removes the
// temporary file and leaves whatever stood at the final name untouched, so a thumbnail is never
// answered truncated and an upload never publishes a preview that is being rendered again.
// Every call goes through the given `Fs`, so tests inject faults at any step. Any thread; two
// writers of the same name each rename a whole file, and the last one stays.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/fs.hpp"

namespace vedeve::platform {

// Creates `folder` together with every missing ancestor. An existing folder is fine; a file in
// the way is the system's error.
FsResult<void> create_folders(Fs& fs, const FsPath& folder);

// Writes `bytes` to `path`, replacing an earlier file of that name. The folder must exist.
FsResult<void> write_file_safely(Fs& fs, const FsPath& path, std::span<const std::uint8_t> bytes);

// Writes and flushes `bytes` under a fresh hidden temporary name beside `path` and answers that
// name, for a caller that moves it into place itself (a rename that must not replace). A failure
// leaves no temporary file.
FsResult<FsPath> write_temporary_beside(Fs& fs, const FsPath& path, std::span<const std::uint8_t> bytes);

// The same for a file that matters beyond the cache (an XMP sidecar beside a photo): the temporary
// file is ".tmp" and 6 random letters or digits, created with the permissions 0600, and the folder
// is flushed after the rename, so the new file survives a power cut. With `mode`, the file gets
// those permission bits before it is renamed (the mode of the file it replaces); a file system
// that can't set them leaves the temporary file's own.
FsResult<void> write_file_durably(Fs& fs, const FsPath& path, std::span<const std::uint8_t> bytes,
                                  std::optional<mode_t> mode = std::nullopt);

// Writes all of `bytes` to the open file `fd`, flushes it to the medium and closes it; the
// descriptor is closed on every path. The first failure is answered.
FsResult<void> write_and_close(Fs& fs, int fd, std::span<const std::uint8_t> bytes);

// Flushes a folder's entries to the medium (after a rename into it, so the new name survives a
// power cut).
FsResult<void> sync_folder(Fs& fs, const FsPath& folder);

}  // namespace vedeve::platform
