// Thumbnails of single files on a source (a card or a chosen folder) before any job exists, for
// the new-job view. Each is cached as a JPEG in the "source-thumbs" folder of the previews cache,
// named by the XXH3-64 of the file's path, size and whole-second modification time, so an unchanged
// file is answered with two file-status reads and a changed one is rendered again under a new
// name. Thumbnails are written whole or not at all; none is ever deleted here.
// `thumb_source_path` is pure; `source_thumb` blocks on the disk and the decoder. Any thread; two
// requests for the same file may both render, and both answer the same path.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "media/kind.hpp"
#include "platform/fs.hpp"
#include "util/result.hpp"

namespace vedeve::scan {

inline constexpr std::string_view kNotOnSource = "Not a file on this source";
inline constexpr std::uint32_t kSourceThumbSide = 320;
inline constexpr std::uint8_t kSourceThumbQuality = 75;

// The file a request names: `source` joined with `rel_path` (an absolute `rel_path` replaces the
// root). Refused with "Not a file on this source" when `rel_path`, split at every "/" and "\",
// has a ".." piece, or when the joined path does not begin with `source` component by component.
// Lexical only: symbolic links are not resolved.
Result<std::filesystem::path> thumb_source_path(std::string_view source, std::string_view rel_path);

// "source-thumbs" inside the previews folder.
std::filesystem::path source_thumbs_folder(const std::filesystem::path& previews);

// The cache key "{path}|{size}|{seconds}" of a file with the status `st`: its path's text with
// invalid UTF-8 replaced, its size, and its modification time in whole seconds (0 before 1970).
std::string source_thumb_key(const std::filesystem::path& file, const struct stat& st);

// The thumbnail of `file` (of `kind`, possibly none) in `folder`: the cached one when a regular
// file holds its name, else rendered at 320 px, quality 75, upright, and written safely. Answers
// the thumbnail's path. Errors: the source's status read, the renderer's ("Unsupported format" for
// a kind it does not render), and the folder's or the write's input/output error.
Result<std::filesystem::path> source_thumb(platform::Fs& fs, const std::filesystem::path& file,
                                           std::optional<media::Kind> kind, const std::filesystem::path& folder);

}  // namespace vedeve::scan
