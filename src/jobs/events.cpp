/*
 * Turns a job's state or its error into JSON and emits it to the interface; both senders return
 * nothing and drop the result of the emit, so no caller can wait on delivery or react to a
 * failure.
 */
#include "jobs/events.hpp"

#include "app/app.hpp"
#include "pipeline/snapshot.hpp"

namespace vedeve::jobs {

json::Json to_json(const JobError& e) {
    json::Json j = json::Json::object();
    j["jobId"] = e.job_id;
    j["message"] = e.message;
    return j;
}

void emit_progress(const app::App& app, db::Store& store, const std::string& job_id,
                   const pipeline::Control* control, const std::vector<double>& rates) {
    auto snapshot = pipeline::snapshot(store, job_id, control, rates);
    if (snapshot) (void)app.emit(kJobProgress, pipeline::to_json(*snapshot));
}

void emit_error(const app::App& app, const JobError& e) { (void)app.emit(kJobError, to_json(e)); }

}  // namespace vedeve::jobs
