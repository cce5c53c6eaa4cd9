/*
 * Decides whether a job's backup destinations are acceptable and in which order they are recorded.
 * Local folders are compared as canonical paths and by device number, so a link or another
 * spelling cannot hide that two entries are one folder or that a folder is on the source card;
 * cloud targets are compared by provider and folder. The role and select-first checks take the
 * list already ordered, with its roles in the same positions.
 */
#include "jobs/destinations.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "cloud/target.hpp"

namespace vedeve::jobs {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCloudSelects =
    "Cloud folders always take the full backup. Selects only is for a local drive or folder.";
constexpr std::string_view kWorkingCopy =
    "The first local destination holds the working copy. Choose another drive for Selects only.";

// canonical needs an existing path, so a missing folder gives nullopt with the reason left in ec.
std::optional<fs::path> resolved(const fs::path& path, std::error_code& ec) {
    auto out = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return out;
}

// The device of the removable volume that holds the source: a file system mounted below one of
// the volume roots. A source folder on the disk that holds the roots themselves is no card.
std::optional<dev_t> card_device(const fs::path& canonical_source, const std::vector<fs::path>& volume_roots) {
    struct stat source;
    if (::stat(canonical_source.c_str(), &source) != 0) return std::nullopt;
    for (const auto& base : volume_roots) {
        std::error_code ec;
        auto root = resolved(base, ec);
        // path_within is also true for equal paths, so a source that is the root itself has to be
        // excluded separately. A root that does not resolve is passed over and the next one is
        // tried.
        if (!root || *root == canonical_source || !path_within(canonical_source, *root)) continue;
        struct stat below;
        // A different device number shows that something is mounted between the root and the
        // source. With /media on device 1 and /media/CARD/DCIM on device 5, the result is 5; a
        // plain folder /media/photos, also on device 1, gives no card.
        if (::stat(root->c_str(), &below) == 0 && below.st_dev != source.st_dev) return source.st_dev;
    }
    return std::nullopt;
}

// Without a card the answer is false for any path, which leaves only the check against the source
// folder itself. A path that cannot be read also counts as not on the device.
bool on_device(const fs::path& path, std::optional<dev_t> device) {
    struct stat st;
    return device && ::stat(path.c_str(), &st) == 0 && st.st_dev == *device;
}

}  // namespace


// Walks outer and requires the same component in inner at each step. /m/CARD/DCIM in /m/CARD
// matches "/", "m" and "CARD", so it is within; /m in /m/CARD runs out of components at "CARD", so
// it is not.
bool path_within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o) {
        if (i == inner.end() || *i != *o) return false;
        ++i;
    }
    return true;
}

Result<void> validate_destinations(std::string_view source, const std::vector<std::string>& destinations,
                                   const std::vector<fs::path>& volume_roots) {
    std::error_code ec;
    auto canonical_source = resolved(fs::path(source), ec);
    if (!canonical_source) return fail_io(ec.value());
    // A card's DCIM folder as source must not let a backup go to the card's root or any other of
    // its folders: the backup would live on the card it is meant to protect.
    const auto card = card_device(*canonical_source, volume_roots);

    std::vector<cloud::CloudTarget> clouds;
    std::vector<fs::path> locals;
    for (const auto& destination : destinations) {
        if (cloud::is_cloud_destination(destination)) {
            auto target = cloud::CloudTarget::parse(destination);
            if (!target) return fail("Unknown cloud destination");
            // One provider folder is one destination, whatever label each entry shows: both
            // would upload into the same folder.
            for (const auto& earlier : clouds) {
                if (earlier.provider == target->provider && earlier.folder == target->folder)
                    return fail(std::string(target->provider.display_name()) + " \u00b7 " + target->label +
                                " is listed twice");
            }
            clouds.push_back(std::move(*target));
            // A cloud target has no local path, so it must skip the file-system checks below.
            continue;
        }
        auto path = resolved(fs::path(destination), ec);
        if (!path) return fail("Destination not found: " + destination);
        // The first test holds for a source on any disk; the second widens it to the whole card
        // when there is one. With source /media/CARD/DCIM, the destination /media/CARD/backup
        // passes the first and is refused by the second.
        if (path_within(*path, *canonical_source) || on_device(*path, card))
            return fail(destination + " is on the source card. Originals are never written back to the card.");
        for (const auto& earlier : locals) {
            // Only equal folders are refused here; /b and /b/x may both be listed.
            if (earlier == *path) return fail(destination + " is listed twice");
        }
        locals.push_back(std::move(*path));
    }
    return {};
}

OrderedDestinations order_destinations_with_roles(const std::vector<std::string>& destinations,
                                                  const std::vector<db::DestinationRole>& roles) {
    OrderedDestinations out;
    auto role_at = [&](std::size_t i) { return i < roles.size() ? roles[i] : db::DestinationRole(db::DestinationRole::Full); };
    // Two passes over the same list keep the user's order within each group. Cloud A, /d1, cloud
    // B, /d2 with /d2 as Selects becomes /d1, /d2, A, B, and each role is pushed beside its
    // destination, so Selects moves from index 3 to index 1.
    for (int pass = 0; pass < 2; ++pass) {
        const bool want_cloud = pass == 1;
        for (std::size_t i = 0; i < destinations.size(); ++i) {
            if (cloud::is_cloud_destination(destinations[i]) != want_cloud) continue;
            out.destinations.push_back(destinations[i]);
            out.roles.push_back(role_at(i));
        }
    }
    return out;
}

Result<void> validate_select_first(const std::vector<std::string>& ordered, bool cull) {
    if (!cull) return fail("Select first needs the AI cull: it is how you pick.");
    if (ordered.empty()) return fail("Add a drive for your selects.");
    for (const auto& destination : ordered) {
        if (cloud::is_cloud_destination(destination))
            return fail("Cloud folders take a full backup. Select first copies your selects to a local drive or folder.");
    }
    return {};
}

Result<void> validate_destination_roles(const std::vector<std::string>& ordered,
                                        const std::vector<db::DestinationRole>& roles, bool cull) {
    // The working copy is found by search, not taken as index 0, because a job with cloud targets
    // alone has none.
    std::optional<std::size_t> first_local;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        if (!cloud::is_cloud_destination(ordered[i])) {
            first_local = i;
            break;
        }
    }
    // Destinations past the end of the roles count as full and need no check.
    const std::size_t n = std::min(ordered.size(), roles.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (roles[i] != db::DestinationRole::Selects) continue;
        if (cloud::is_cloud_destination(ordered[i])) return fail(kCloudSelects);
        // For /d1, /d2 and a cloud folder, Selects is accepted at index 1 when the cull is on, and
        // refused here at index 0 whether it is on or not.
        if (first_local && *first_local == i) return fail(kWorkingCopy);
        if (!cull) return fail("Turn on the AI cull to add a Selects only destination.");
    }
    return {};
}

}  // namespace vedeve::jobs
