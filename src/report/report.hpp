// Upload-status reports: while a job with a gallery runs, the gallery service is told how far the
// job's preview uploads have come, so that it can show the state live, and once the run is over
// it gets one final report. `counters` and `device` gather what a report says, `send` delivers
// one, and a `Reporter` owns the background thread that reports every tick (15 s; an unchanged
// report is repeated only 60 s after the last accepted one) and sends the final report. Reports
// never fail the job and show nothing to the user. Every function is safe from any thread; a
// Reporter belongs to the job's runner.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/env.hpp"

namespace vedeve::db {
class Store;
}

namespace vedeve::report {

// A job's preview uploads: files to upload, of these uploaded, of these failed.
struct Counts {
    std::int64_t total = 0;
    std::int64_t uploaded = 0;
    std::int64_t failed = 0;
    bool operator==(const Counts&) const = default;
};

// The counts of the last report that the service accepted.
using Sent = Counts;

// The job's counts (files whose upload is not "n/a"; of these "done"; of these "failed"), or
// none when they cannot be read.
std::optional<Counts> counters(db::Store& store, std::string_view job_id);

// The computer's name as the photographer gave it: PRETTY_HOSTNAME of the machine-info file,
// else the host name; invalid UTF-8 replaced, trimmed, at most 80 characters; none when empty.
std::optional<std::string> device();
// The same rules for a name found elsewhere.
std::optional<std::string> device_name(std::string_view raw);
// The machine-info file that `device` reads ("/etc/machine-info"); tests point it elsewhere.
// Returns the previous path.
std::filesystem::path set_machine_info(std::filesystem::path path);

enum class Delivery {
    accepted,     // 2xx
    unsupported,  // 404 or 405: the service has no report endpoint
    failed,       // any other status, or no answer
};

struct SendResult {
    Delivery delivery = Delivery::failed;
    std::string text;  // failed: "VuskFolio answered {status}" or the HTTP client's error
};

// One POST of the report to "{server}/api/publish/galleries/{gallery id}/vedeve-uploads" on the
// job's client. `state` is "uploading", "finished" or "stopped".
SendResult send(const pipeline::Env& env, std::string_view job_id, std::string_view gallery_id, std::string_view state,
                const std::optional<std::string>& collection_id, const std::optional<std::string>& device,
                const Counts& counts);

// The reporter of one run of a job with a gallery. Destroying it without `finish` stops its thread
// at its next wait, with no final report.
class Reporter {
public:
    // Starts the report thread; none when it cannot be started (the run goes on unreported).
    static std::optional<Reporter> start(std::shared_ptr<const pipeline::Env> env, std::string job_id,
                                         std::string gallery_id, std::optional<std::string> collection_id);
    Reporter(Reporter&&) noexcept = default;
    Reporter& operator=(Reporter&&) = delete;
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;
    ~Reporter();

    // Stops the report thread and waits for it; when a report was accepted during the run, sends
    // the final one ("finished" when every file to upload is uploaded, else "stopped") with the
    // job's current gallery, once more after 2 s when it fails. Returns when that is done.
    void finish(const pipeline::Env& env, const std::string& job_id) &&;

    struct State;

private:
    explicit Reporter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace vedeve::report
