// The large previews of the cull screen: one JPEG per photo, edge length and quarter turns,
// rendered from the photo's working copy (its sorted place on the working drive, or the file on
// the source) into previews / job / "large" / "{file}_{edge}_r{turns}.jpg" and answered from there
// as long as that file exists. Nothing here deletes or refreshes a finished file.
//
// Blocking (store, decoding, file writes): run `large_preview` on a blocking thread. Any number
// may run at once; requests for the same preview take turns, so the second finds the first's file
// and renders nothing, and the temporary file one request writes is never truncated under the
// other's rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "error/error.hpp"
#include "platform/fs.hpp"
#include "util/result.hpp"

namespace vedeve::db {
class Store;
}

namespace vedeve::cull {

inline constexpr std::uint32_t kLargeEdgeMin = 320;
inline constexpr std::uint32_t kLargeEdgeMax = 5120;
inline constexpr std::uint8_t kLargeQuality = 85;

// The requested edge limited to 320 to 5120.
std::uint32_t clamp_large_edge(std::uint64_t edge);

// The path of the job's large preview of the photo with the stored rotation, rendered now when it
// is not cached. "Unknown photo" for a file id the job does not hold; the store's no-row error for
// an unknown job; otherwise the error of the step that failed (reading the store, finding the
// working copy, decoding, writing, or the final rename).
Result<std::filesystem::path> large_preview(db::Store& store, const std::filesystem::path& previews,
                                            std::string_view job_id, std::int64_t file_id, std::uint64_t edge,
                                            platform::Fs& fs = platform::real_fs());

// How many large previews this process has rendered (cached answers not counted).
std::uint64_t large_preview_renders();

// Renames `temporary` onto `final_path` (replacing a file there); a failed rename goes through
// `recover_preview_rename`.
platform::FsResult<void> place_large_preview(platform::Fs& fs, const std::filesystem::path& temporary,
                                             const std::filesystem::path& final_path);

// After a failed rename: when `final_path` is a regular file, another request placed the same
// preview: the temporary file is removed (a failed removal is ignored) and this succeeds.
// Otherwise (nothing there, or a folder or another kind of entry in the way) `rename_error`.
platform::FsResult<void> recover_preview_rename(platform::Fs& fs, const std::filesystem::path& final_path,
                                                const std::filesystem::path& temporary, error::IoError rename_error);

}  // namespace vedeve::cull
