// The active-job table's readers and the busy-source rule. The table itself (job id → the job's
// control, lock "active") lives in AppState; launch alone adds to it and prunes it. A job is
// running while its control's running flag is set: pausing and stop requests leave it set, and
// the runner clears it once the job's final status is written. Every operation here takes the
// table's lock only for its scan or lookup; safe from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "util/result.hpp"

namespace vedeve::app {
struct AppState;
}
namespace vedeve::pipeline {
class Control;
}

namespace vedeve::jobs {

// The one refusal for a source that a running job reads, or that holds or lies inside one.
inline constexpr const char* kBusySource =
    "Another job is already reading this card or folder. Wait for it to finish, or stop it first.";

// True when one path's components are a leading run of the other's (equal paths included).
// Components are the whole names between "/" compared exactly; repeated and trailing separators
// do not count, and nothing is resolved, so "/Volumes/CARD" and "/Volumes/CARD 2" do not overlap.
bool paths_overlap(std::string_view a, std::string_view b);

// True when at least one job's runner is alive.
bool job_running(app::AppState& state);
// The ids of the jobs whose runner is alive, in no defined order.
std::vector<std::string> running_jobs(app::AppState& state);
// The table's control for the job, running or not; null when the table has no entry.
std::shared_ptr<pipeline::Control> active_control(app::AppState& state, std::string_view job_id);

// Fails with kBusySource when `source` overlaps the stored source of a running job. A running
// job's row that does not read ends the test with the store's error, unchanged.
Result<void> source_free(app::AppState& state, std::string_view source);

}  // namespace vedeve::jobs
