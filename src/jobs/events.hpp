// The two job events the interface listens to: "job-progress" with a job's snapshot and
// "job-error" with a JobError. Senders never retry and ignore a failed emit. Safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace vedeve::app {
class App;
}
namespace vedeve::db {
class Store;
}
namespace vedeve::pipeline {
class Control;
}

namespace vedeve::jobs {

inline constexpr std::string_view kJobProgress = "job-progress";
inline constexpr std::string_view kJobError = "job-error";

// The "job-error" payload: exactly {"jobId", "message"}, in that order.
struct JobError {
    std::string job_id;
    std::string message;
};
json::Json to_json(const JobError& e);

// Builds the job's snapshot (with the control's flags and the measured rates, when given) and
// emits it as "job-progress"; a snapshot that does not build is not sent.
void emit_progress(const app::App& app, db::Store& store, const std::string& job_id,
                   const pipeline::Control* control = nullptr, const std::vector<double>& rates = {});

void emit_error(const app::App& app, const JobError& e);

}  // namespace vedeve::jobs
