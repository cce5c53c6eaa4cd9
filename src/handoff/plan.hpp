// The hand-off plan of a culled job: where each photo file of the working drive belongs ("Selects"
// for keepers, "Others" for the rest), which files must move, which only need their recorded place
// changed, and what stands in the way. Looks at the drive (existence only) and changes nothing.
// Rebuilt on every status request and sort. Blocking (file metadata); any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/records.hpp"
#include "media/kind.hpp"
#include "platform/fs.hpp"

namespace vedeve::cull {
struct CullPhoto;
}

namespace vedeve::handoff {

// The recorded place of each file, by file id ("selects", "others", or none while unplaced).
using Places = std::unordered_map<std::int64_t, std::optional<std::string>>;

struct Move {
    std::filesystem::path from;
    std::filesystem::path to;
    std::int64_t file_id = 0;
    media::Kind kind = media::Kind::Jpeg;  // a RAW file takes its XMP sidecar along
};

struct Plan {
    std::vector<Move> moves;                                        // in planned order
    std::vector<std::pair<std::int64_t, std::string>> place_updates;  // place changes, no move
    std::vector<std::string> problems;
    Places places;  // the place of every photo file once the plan is carried out
};

// The plan for `files` (ascending id) from the view's `photos`, on the drive at `root`. A job
// already `sent` to Lightroom keeps every place; a select-first job changes places only.
Plan build_plan(const db::JobRow& job, const std::vector<db::FileRow>& files, const std::vector<cull::CullPhoto>& photos,
                std::string_view root, bool sent, platform::Fs& fs = platform::real_fs());

// Every file's recorded place as it stands, files of every kind.
Places actual_places(const std::vector<db::FileRow>& files);

}  // namespace vedeve::handoff
