// Checks of a job request's backup destinations and their roles, and the destination order a job
// is recorded in: local folders first, then cloud targets, each group in the user's order, so a
// job with a local destination always has its working drive at index 0. Stateless; the checks
// read the file system (canonical paths) and take no lock; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.hpp"
#include "error/error.hpp"

namespace vedeve::jobs {

// True when `inner` is `outer` or lies below it, compared component by component (so /m/CARD
// does not contain /m/CARD2). Both paths should be canonical.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// In request order, the first fault: the source's own file-system error when it cannot be
// resolved; "Unknown cloud destination"; "{provider} · {label} is listed twice" for a second
// target of one provider and folder id (naming the later label); "Destination not found: {}";
// "{} is on the source card. Originals are never written back to the card." for a folder in or
// below the source, and, when the source lies on a volume mounted below one of `volume_roots`, for
// any folder of that volume (the same file system, links resolved); "{} is listed twice" for a
// second local path resolving to the same folder.
Result<void> validate_destinations(std::string_view source, const std::vector<std::string>& destinations,
                                   const std::vector<std::filesystem::path>& volume_roots = {});

struct OrderedDestinations {
    std::vector<std::string> destinations;
    std::vector<db::DestinationRole> roles;  // parallel to `destinations`
};

// Local destinations first, then cloud targets, each group in its given order; a destination
// beyond the end of `roles` is full.
OrderedDestinations order_destinations_with_roles(const std::vector<std::string>& destinations,
                                                  const std::vector<db::DestinationRole>& roles);

// A select-first job: the cull must be on, and there must be at least one destination, none of
// them a cloud target.
Result<void> validate_select_first(const std::vector<std::string>& ordered, bool cull);

// Every other job: a "selects" destination must be a local folder other than the working drive,
// and needs the cull.
Result<void> validate_destination_roles(const std::vector<std::string>& ordered,
                                        const std::vector<db::DestinationRole>& roles, bool cull);

}  // namespace vedeve::jobs
