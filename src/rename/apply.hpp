// Renaming a new job's planned files by the request's template, shot by shot in capture order.
// A plain function run by the job-start command; it keeps no state.
#pragma once

#include <vector>

#include "db/records.hpp"
#include "facts/gather.hpp"
#include "rename/template.hpp"

namespace vedeve::rename {

// Sets `dest_rel` of every file that belongs to a shot with at least one media file; the other
// files keep their source names, and a renamed shot moves on to its next numbered name rather than
// take one of those (in any letter case). Every renamed file stays in its source folder. `captures` are the
// capture records of the scan by relative path (possibly none). Never fails.
void apply(const Rename& rename, std::vector<db::NewFile>& files, const filter::Captures& captures);

}  // namespace vedeve::rename
