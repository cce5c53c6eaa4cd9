/*
 * Decides which folders a job writes to on its destinations and refuses layouts that would write
 * to the source card or through a link. `plan_layout` makes the decision from earlier jobs' claims
 * and from what the local drives hold; `plan_folder` wraps it to answer a query with the names
 * that would result. The two checks take a finished `Layout` and rebuild the same paths from it,
 * so the order root, job folder, card folder, split folder must stay the same in both. Cloud
 * destinations are skipped wherever a disk is read.
 */
#include "jobs/planning.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include "db/card_check.hpp"
#include "cloud/target.hpp"
#include "jobs/destinations.hpp"
#include "jobs/naming.hpp"
#include "pipeline/paths.hpp"
#include "platform/held_folder.hpp"

namespace vedeve::jobs {

namespace fs = std::filesystem;

namespace {

// Byte-equal with ASCII letters folded to one case; other characters must match exactly.
bool same_folder_name(std::string_view a, std::string_view b) {
    // Folding ASCII letters never changes the length, so texts of different size cannot match.
    if (a.size() != b.size()) return false;
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// An entry of any kind, links followed; a test that fails counts as absent.
bool exists_below(const std::string& root, std::string_view name) {
    pipeline::GuardedPath path{fs::path(root)};
    // A name that the guarded path does not accept counts as absent, like a failed test.
    if (!path.add_folder(name)) return false;
    std::error_code ec;
    return fs::exists(path.path(), ec) && !ec;
}

// Claims are compared first, as they need no disk access. They also cover a folder that an earlier
// job claimed but that is not on the drive.
bool taken(const std::string& candidate, const std::vector<std::string>& destinations,
           const std::vector<db::ClaimedFolder>& claimed) {
    for (const auto& c : claimed)
        if (same_folder_name(c.folder_name, candidate)) return true;
    for (const auto& destination : destinations)
        if (!cloud::is_cloud_destination(destination) && exists_below(destination, candidate)) return true;
    return false;
}

// A requested number is a starting point, not a demand: with 1, 2, 3 and 5 used, a request for 2
// gives 4, and no request gives 6, one above the highest. A request for 0 is raised to 1, and with
// nothing used the answer is 1. `used` may hold duplicates, but must be sorted for the binary
// search.
std::uint32_t free_card_number(std::optional<std::uint32_t> requested, std::vector<std::uint32_t> used) {
    std::sort(used.begin(), used.end());
    auto in_use = [&](std::uint32_t n) { return std::binary_search(used.begin(), used.end(), n); };
    // Counting up stops at this value, because one more step would wrap around to 0.
    constexpr auto top = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t candidate = 1;
    if (requested)
        candidate = std::max<std::uint32_t>(*requested, 1);
    else if (!used.empty())
        candidate = used.back() == top ? top : used.back() + 1;
    while (in_use(candidate) && candidate < top) ++candidate;
    if (!in_use(candidate)) return candidate;
    // Every number from the candidate up to the top is used: take the lowest free one instead.
    candidate = 1;
    while (in_use(candidate)) ++candidate;
    return candidate;
}

}  // namespace

Layout plan_layout(const std::string& folder, const std::optional<CardSubfolders>& card,
                   const std::vector<std::string>& destinations, const std::vector<db::ClaimedFolder>& claimed) {
    Layout layout;
    if (!card) {
        // An empty folder name means the destination roots themselves, so it is never numbered.
        if (folder.empty() || !taken(folder, destinations, claimed)) {
            layout.job_folder = folder;
            return layout;
        }
        // Numbering starts at 2, as the plain name stands for the first: with "Smith" and "Smith
        // (2)" taken, the result is "Smith (3)". A candidate must be free on all destinations at
        // once, so the job has one folder name everywhere.
        for (std::uint64_t n = 2;; ++n) {
            auto candidate = with_suffix(folder, " (" + std::to_string(n) + ")");
            if (!taken(candidate, destinations, claimed)) {
                layout.job_folder = std::move(candidate);
                return layout;
            }
        }
    }

    // The cards of one shoot share one job folder, so it is used as it is.
    std::vector<std::uint32_t> used;
    // The numbers of all local destinations are pooled, so the card gets a number that is free on
    // each of them.
    for (const auto& destination : destinations) {
        if (cloud::is_cloud_destination(destination)) continue;
        auto found = pipeline::cards_on_disk(destination, folder);
        used.insert(used.end(), found.begin(), found.end());
    }
    // Claimed numbers count as well, so a card that an earlier job planned keeps its number even
    // when its folder is not on a drive.
    for (const auto& c : claimed)
        if (c.card_number && same_folder_name(c.folder_name, folder)) used.push_back(*c.card_number);

    layout.job_folder = folder;
    layout.card_name = shaped_card_name(card->name);
    layout.card_number = free_card_number(card->number, std::move(used));
    return layout;
}

json::Json to_json(const FolderPlan& plan) {
    json::Json out = json::Json::object();
    out["folder"] = plan.folder ? json::Json(*plan.folder) : json::Json();
    out["cardFolder"] = plan.card_folder ? json::Json(*plan.card_folder) : json::Json();
    out["cardNumber"] = plan.card_number ? json::Json(*plan.card_number) : json::Json();
    return out;
}

Result<FolderPlan> plan_folder(db::Store& store, const FolderQuery& query) {
    auto name = job_folder_name(query.job_number, query.job_name);
    // Without a name but with destinations, planning goes on with an empty folder, and the answer
    // holds "" (the roots) instead of null (nothing to plan).
    if (!name && query.destinations.empty()) return FolderPlan{};
    const std::string folder = name.value_or("");
    auto claimed = TRY(store.claimed_folders(query.destinations));
    auto layout = plan_layout(folder, query.card_subfolders, query.destinations, claimed);
    if (!layout.card_number) return FolderPlan{layout.job_folder, std::nullopt, std::nullopt};

    // The two checks below build the card folder's name by this same rule; they must change
    // together, or they would test another folder than the one planned.
    auto card_folder = layout.card_name.value_or("Card " + std::to_string(*layout.card_number));
    {
        // The inner block gives the store's connection back as soon as the check is done.
        auto conn = store.lock();
        TRY(db::check_card_folder_available(*conn, folder, card_folder, query.destinations));
    }
    return FolderPlan{folder, card_folder, layout.card_number};
}

Result<void> check_off_source(const fs::path& canonical_source, const std::vector<std::string>& destinations,
                              const Layout& layout, const std::optional<SplitFolders>& split) {
    std::optional<std::string> card_folder;
    if (layout.card_number) card_folder = layout.card_name.value_or("Card " + std::to_string(*layout.card_number));

    for (const auto& destination : destinations) {
        if (cloud::is_cloud_destination(destination)) continue;
        std::vector<fs::path> places;
        // This path grows one level at a time and is recorded at each step, so a link at one level
        // is caught even if the levels below do not exist yet.
        pipeline::GuardedPath path{fs::path(destination)};
        places.push_back(path.path());
        if (!layout.job_folder.empty() && path.add_folder(layout.job_folder)) places.push_back(path.path());
        if (card_folder && path.add_folder(*card_folder)) places.push_back(path.path());
        if (split) {
            for (const auto& name : {split->raw, split->jpeg}) {
                // Each split folder starts from a copy, which makes RAW and JPEG siblings; adding
                // to `path` itself would nest the second in the first.
                pipeline::GuardedPath sub = path;
                if (sub.add_folder(name)) places.push_back(sub.path());
            }
        }
        for (const auto& place : places) {
            std::error_code ec;
            // Links are followed as far as the path exists; the rest is taken as written.
            auto resolved = fs::weakly_canonical(place, ec);
            if (!ec && path_within(resolved, canonical_source))
                return fail(destination + " is on the source card. Originals are never written back to the card.");
        }
    }
    return {};
}

Result<void> check_no_links(const std::vector<std::string>& destinations, const Layout& layout,
                            const std::optional<SplitFolders>& split, platform::Fs& fs) {
    // The parameter `fs` does not get in the way here: before "::" only namespaces and types are
    // looked up, so this is still std::filesystem.
    fs::path base;
    if (!layout.job_folder.empty()) base /= layout.job_folder;
    if (layout.card_number) base /= layout.card_name.value_or("Card " + std::to_string(*layout.card_number));
    // These paths are relative and the same for all destinations, so they are built once.
    // "Selects" and "Others" are tested for every job, as the arguments don't tell whether it will
    // use them.
    std::vector<fs::path> below{base, base / "Selects", base / "Others"};
    if (split)
        for (const auto& name : {split->raw, split->jpeg}) below.push_back(base / name);
    for (const auto& destination : destinations) {
        if (cloud::is_cloud_destination(destination)) continue;
        for (const auto& rel : below)
            if (auto link = platform::first_link(fs, destination, rel)) return fail(platform::link_refusal(*link));
    }
    return {};
}

}  // namespace vedeve::jobs

namespace vedeve::json {

Result<jobs::FolderQuery, Error> Decode<jobs::FolderQuery>::run(const Json& v) {
    ObjectReader r(v, "struct FolderQuery");
    jobs::FolderQuery out;
    out.destinations = r.req<std::vector<std::string>>("destinations");
    out.job_number = r.req<std::string>("jobNumber");
    out.job_name = r.req<std::string>("jobName");
    out.card_subfolders = r.opt<jobs::CardSubfolders>("cardSubfolders");
    // The reads above are not checked one by one; the outcome is the one `finish` returns.
    return r.finish(std::move(out));
}

}  // namespace vedeve::json
