// The diagnostics report a user may attach to a bug report: the program's version and platform,
// the plan of the cached gallery account, and the problems of the newest job with every folder
// path replaced by a label (support::scrub). Plain text, lines joined by line feeds. Nothing is
// stored. `compose` reads the store (each read under the store lock on its own) and blocks: run it
// on a blocking thread.
#pragma once

#include <optional>
#include <string>

#include "db/store.hpp"
#include "util/result.hpp"

namespace vedeve::support {

// At most this many problem lines.
inline constexpr std::int64_t kReportProblems = 20;

struct ReportRequest {
    bool include_system = false;
    bool include_errors = false;
    std::string version;
    std::string build;
    std::string os;
    // The cached account's plan name, when one is cached with a plan.
    std::optional<std::string> plan;
    // The home folder to label "~" ($HOME when composed for the command).
    std::optional<std::string> home;
};

// The report; a failed read of the store fails the whole report.
Result<std::string> compose(db::Store& store, const ReportRequest& request);

}  // namespace vedeve::support
