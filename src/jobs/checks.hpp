// The checks a job-start request passes before anything is scanned or stored, and the forms of
// its parts that job creation works with. Each check answers the first fault only, with the
// sentence the user sees, and writes nothing. The destination, busy-source and cloud checks that
// run between these steps belong to the destination and active-job code; the caller runs the
// steps in request-check order. Thread-safe as the store is; no lock is held between reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/records.hpp"
#include "db/store.hpp"
#include "error/error.hpp"
#include "jobs/request.hpp"
#include "media/shot.hpp"

namespace vedeve::jobs {

// The request's own fields, checked, in the form job creation takes them.
struct CheckedFields {
    media::PairMode pair_mode = media::PairMode::Both;
    std::optional<SplitFolders> split;   // the trimmed names
    filter::Filters filters;             // people forced to "all" while people detection is off
    std::optional<std::string> folder;   // the job folder; "" = straight into each destination root
};

// In order: preview size, pair mode, split folder names, something to do, people filter,
// filters, card number, job folder name.
Result<CheckedFields> check_fields(const StartJob& request, db::Store& store);

// The role of each destination by position: a missing or empty entry is "full"; any text other
// than "full" or "selects" is refused with "Unknown destination role: {}".
Result<std::vector<db::DestinationRole>> request_roles(const StartJob& request);

// The destinations that receive every file, in order: those whose role is full, or all of them
// for a select-first job.
std::vector<std::string> copy_destinations(const std::vector<std::string>& ordered,
                                           const std::vector<db::DestinationRole>& roles, bool select_first);

// The rename template's own check when the request has one.
Result<void> check_rename(const StartJob& request);

}  // namespace vedeve::jobs
