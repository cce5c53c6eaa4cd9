// The XMP sidecars beside a job's sorted RAW photos: each carries the photo's cull result (rating,
// label, pick, keywords, orientation, the program's own attributes) for photo editors. A sidecar
// that exists is merged, keeping everything else in it byte for byte and its permissions; one that
// can't be merged, and a sidecar name that is a link, no regular file or over 4 MiB, is left exactly
// as it was. Writes are whole-file replacements through `platform::Fs`, so a reader
// never sees half a sidecar. Blocking (file system and store): run on a blocking thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.hpp"
#include "platform/fs.hpp"

namespace vedeve::cull {
struct CullPhoto;
}
namespace vedeve::db {
class Store;
}

namespace vedeve::handoff {

// The path of a photo's sidecar: its name with the extension replaced by "xmp". A file whose
// extension differs from "xmp" only in letter case ("IMG_0001.XMP") is that sidecar too, since
// editors on case-blind disks treat it so; where the exact-case ".xmp" exists as well, it wins.
// Without any, the exact-case path (where a new sidecar goes).
std::filesystem::path sidecar_path(const std::filesystem::path& photo, platform::Fs& fs = platform::real_fs());

// The EXIF orientation that shows a photo of orientation `file_orientation` (1 to 8; anything
// else counts as 1) turned by `quarter_turns` clockwise (only the two low bits count).
std::uint8_t turned_orientation(std::uint8_t file_orientation, std::uint8_t quarter_turns);

// Writes or merges the sidecar of every RAW file in `files` that has a place and a photo in
// `photos`, on the drive at `root`, in the order of `files`. Never fails as a whole: each file that
// fails adds "{rel_path}: couldn't write its XMP sidecar ({error})" to `problems`.
void write_sidecars(db::Store& store, const db::JobRow& job, const std::vector<db::FileRow>& files,
                    const std::vector<cull::CullPhoto>& photos, std::string_view root,
                    std::vector<std::string>& problems, platform::Fs& fs = platform::real_fs());

}  // namespace vedeve::handoff
