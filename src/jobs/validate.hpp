// Every check of a "start_job" request in its fixed order, and the request in the form job
// creation works with once all of them passed. The first failing check answers; nothing is
// stored and nothing is written to a destination. Its one lasting effect: every request that gets
// past the busy-source check ends any source warm-up still running. Runs on the command's task;
// takes the active-job and store locks only for single reads.
#pragma once

#include <string>
#include <vector>

#include "db/records.hpp"
#include "error/error.hpp"
#include "jobs/checks.hpp"
#include "jobs/request.hpp"

namespace vedeve::app {
struct AppState;
}

namespace vedeve::jobs {

struct AcceptedRequest {
    StartJob request;
    CheckedFields fields;
    std::vector<std::string> destinations;  // local folders first, then cloud targets
    std::vector<db::DestinationRole> roles;  // parallel to `destinations`; all selects for select first
    std::vector<std::string> copy_destinations;
};

// Busy source (unless queued), warm-up stop, preview size, pair mode, split folders, something to
// do, people filter, filters, card number, job folder name, destinations, roles, select first or
// role rules, copy destinations, cloud connections, rename template.
Result<AcceptedRequest> validate_request(app::AppState& state, StartJob request);

}  // namespace vedeve::jobs
