// The plan of a new job: which listed files it vedeves, with their kind, face count and place in
// a RAW+JPEG pair, as the job store's new-file records. Reads nothing from disk; pure; any thread.
#pragma once

#include <vector>

#include "db/records.hpp"
#include "filter/filters.hpp"
#include "filter/keep.hpp"
#include "media/shot.hpp"
#include "scan/walk.hpp"

namespace vedeve::scan {

// The files the filters keep, in listing order. `dest_rel` stays unset for renaming to fill.
std::vector<db::NewFile> plan(std::vector<ScannedFile> files, media::PairMode pair_mode,
                              const filter::Filters& filters, const filter::Facts& facts);

}  // namespace vedeve::scan
