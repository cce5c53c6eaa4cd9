// The job-start request as the new-job screen sends it ("start_job" argument "request"), with its
// two small sub-records and the card sub-folder request, decoded strictly by their camelCase keys.
// Plain values, copied freely between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/records.hpp"
#include "filter/filters.hpp"
#include "rename/template.hpp"
#include "util/json.hpp"

namespace vedeve::jobs {

// The VuskFolio gallery that receives the job's previews, originals and videos.
struct TargetGallery {
    std::string id;
    std::string title;
    std::optional<std::string> collection_id;  // none: the gallery's unsorted photos
    bool operator==(const TargetGallery&) const = default;
};

// A numbered card folder inside the job folder; both members may be absent.
struct CardSubfolders {
    std::optional<std::uint32_t> number;  // none lets the planner choose
    std::optional<std::string> name;
    bool operator==(const CardSubfolders&) const = default;
};

// Texts stay as they came: "pairMode", the roles and "originals" are judged by the checks.
struct StartJob {
    std::string source;
    std::string source_label;
    std::vector<std::string> destinations;
    std::vector<std::string> destination_roles;
    std::optional<TargetGallery> gallery;
    std::uint32_t preview_long_edge = 0;
    std::uint8_t preview_quality = 0;
    std::string pair_mode;
    std::optional<SplitFolders> split_folders;
    bool review = false;
    filter::Filters filters;
    std::string job_number;
    std::string job_name;
    std::optional<CardSubfolders> card_subfolders;
    bool queue = false;
    bool cull = false;
    std::string originals;
    std::optional<rename::Rename> rename;
    bool select_first = false;

    // "full", "split" and "selects" exactly; every other text means off.
    db::OriginalsMode originals_mode() const { return db::OriginalsMode::parse(originals); }
};

}  // namespace vedeve::jobs

namespace vedeve::json {
template <>
struct Decode<jobs::TargetGallery> {
    static Result<jobs::TargetGallery, Error> run(const Json& v);
};
template <>
struct Decode<jobs::CardSubfolders> {
    static Result<jobs::CardSubfolders, Error> run(const Json& v);
};
template <>
struct Decode<SplitFolders> {
    static Result<SplitFolders, Error> run(const Json& v);
};
template <>
struct Decode<jobs::StartJob> {
    static Result<jobs::StartJob, Error> run(const Json& v);
};
}  // namespace vedeve::json
