// Where a job's files will live on its backup destinations: the job folder below each root
// (numbered " (2)", " (3)"… when an earlier job or an entry on a drive already has the name) and,
// with card sub-folders, the number and folder of this card inside it. Planning reads the drives
// (existence tests, one listing per destination) and never creates anything; only the layout that
// job creation fixes counts. Stateless; any thread (blocking: run it off the async workers).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.hpp"
#include "db/store.hpp"
#include "error/error.hpp"
#include "jobs/request.hpp"
#include "platform/fs.hpp"
#include "util/json.hpp"

namespace vedeve::jobs {

struct Layout {
    std::string job_folder;                  // may be empty: straight into each destination root
    std::optional<std::string> card_name;    // the shaped card name
    std::optional<std::uint32_t> card_number;  // present exactly with card sub-folders
    bool operator==(const Layout&) const = default;
};

// The job folder and card folder for `folder` (a job folder name, or empty) on `destinations`
// (cloud targets take no part in the disk tests), given the folders earlier jobs claimed there.
Layout plan_layout(const std::string& folder, const std::optional<CardSubfolders>& card,
                   const std::vector<std::string>& destinations, const std::vector<db::ClaimedFolder>& claimed);

// The argument "query" of "plan_job_folder".
struct FolderQuery {
    std::vector<std::string> destinations;
    std::string job_number;
    std::string job_name;
    std::optional<CardSubfolders> card_subfolders;
};

// The answer of "plan_job_folder"; all three keys are always written, in this order.
struct FolderPlan {
    std::optional<std::string> folder;
    std::optional<std::string> card_folder;
    std::optional<std::uint32_t> card_number;
    bool operator==(const FolderPlan&) const = default;
};
json::Json to_json(const FolderPlan& plan);

// The folder a job started now would get. Blocking: reads the store and the destinations.
Result<FolderPlan> plan_folder(db::Store& store, const FolderQuery& query);

// Refuses "{path} is a link; VuskVedeve won't copy through it" when a local destination's root,
// job folder, card folder, split folder or hand-off folder ("Selects", "Others") is a symbolic
// link or lies below one: before anything is written, rather than copying through it.
Result<void> check_no_links(const std::vector<std::string>& destinations, const Layout& layout,
                            const std::optional<SplitFolders>& split, platform::Fs& fs = platform::real_fs());

// Refuses "{} is on the source card. Originals are never written back to the card." (the
// destination's text) when a local destination's root, job folder, card folder or split folder
// is, or lies inside, the canonical source, links followed as far as the path exists.
Result<void> check_off_source(const std::filesystem::path& canonical_source, const std::vector<std::string>& destinations,
                              const Layout& layout, const std::optional<SplitFolders>& split);

}  // namespace vedeve::jobs

namespace vedeve::json {
template <>
struct Decode<jobs::FolderQuery> {
    static Result<jobs::FolderQuery, Error> run(const Json& v);
};
}  // namespace vedeve::json
