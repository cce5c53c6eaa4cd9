// The folders photo search covers: adding one (its canonical path, refused when it is a whole
// drive, a network share address or overlaps a folder already searched) and removing one with its
// photo rows and thumbnails. The photo files themselves are never touched. Blocking; the folder
// commands run these on the blocking pool.
#pragma once

#include <cstdint>
#include <string>

#include "search/search.hpp"

namespace vedeve::search {

// Stores the canonical form of `path` as a searched folder and answers the status that lists it.
// The overlap test and the insert run in one transaction under the index lock, so two adds of
// nested folders at once cannot both pass.
Result<Status> add_folder(Search& s, const std::string& path);

// Removes folder `id` (an unknown id is no error) with its photo rows, drops the vector cache and
// the folder's thumbnails, and answers the status.
Result<Status> remove_folder(Search& s, std::int64_t id);

}  // namespace vedeve::search
