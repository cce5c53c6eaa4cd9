// The folder scan of photo search: the walk that finds the JPEG and RAW files below one indexed
// folder, by their directory entries and metadata alone (never their contents). Hidden names and
// the recycle bins of other systems are skipped, and links are never followed. The indexer thread
// runs it with no lock held; the update of the folder's rows is Index::update_folder.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "search/index.hpp"

namespace vedeve::search {

struct Walk {
    std::vector<index::Seen> seen;  // sorted by the paths' bytes
    bool complete = true;           // every directory listed and every entry read
    bool cancelled = false;         // stopped because `cancel` was set before a listing
};

// True when `folder` (links followed) is a directory; otherwise the scan skips it and keeps its
// rows, as for a drive that is not mounted.
bool folder_present(const std::string& folder);

// Walks `folder`, reading `cancel` before each listing.
Walk scan(const std::string& folder, const std::atomic<bool>& cancel);

}  // namespace vedeve::search
