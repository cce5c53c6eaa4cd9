// The RAW-originals uploader: one background task per job that checks the account may archive
// RAW files, picks the job's RAW files (and the XMP sidecar beside each) that belong in the
// gallery's archive under its originals mode, and hands them one at a time to `process`. While
// originals stay pending it waits 30 s, doubling to at most 300 s, between passes. The claim set
// keeps a second task off a job and turns a second start request into one more pass. Safe from
// any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/records.hpp"
#include "handoff/status.hpp"
#include "originals/upload.hpp"
#include "pipeline/env.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"
#include "util/sync.hpp"

namespace vedeve::originals {

// The claim set: job id → repeat flag, lock "originals uploader". A job is in it while its task
// runs a pass.
class Uploader {
public:
    // True when the job was free and is claimed now; otherwise its task is asked for one more pass.
    bool claim(const std::string& job_id);
    // At the end of a pass: true when a repeat was asked (the flag is cleared and the claim kept),
    // else the claim is released.
    bool repeat_or_release(const std::string& job_id);
    // Whether a task holds the job.
    bool following(const std::string& job_id);

private:
    util::Guarded<std::map<std::string, bool>> jobs_{"originals uploader"};
};

// The hand-off state of a job as the uploader reads it (tests inject one).
using HandoffSeam = std::function<Result<handoff::HandoffState>(const pipeline::Env&, const std::vector<std::string>&,
                                                                const db::JobRow&)>;
Result<handoff::HandoffState> real_handoff(const pipeline::Env& env, const std::vector<std::string>& destinations,
                                           const db::JobRow& job);

// What one task works with, fixed when it starts: the job's context (store, gallery client,
// address and token, cull engine and previews folder), its row and its destination roots.
struct Inputs {
    std::shared_ptr<const pipeline::Env> env;
    db::JobRow job;
    std::vector<std::string> destinations;
    HandoffSeam handoff = real_handoff;
    // The waits between passes and between part attempts.
    std::function<void(util::Clock::duration)> sleep = [](util::Clock::duration d) { std::this_thread::sleep_for(d); };
};

// The path an original has in the gallery's archive: "Selects/…" or "Others/…" in split mode,
// "Selects/…" or "Unselected/…" in selects mode, the relative path itself otherwise.
std::string wanted_path(db::OriginalsMode mode, std::string_view rel_path, const std::optional<std::string>& place);
// The sidecar of a relative path: its last extension replaced by "xmp" (added when it has none),
// with forward slashes.
std::string sidecar_rel(std::string_view rel_path);

// One pass over the job; true when it should be tried again later (the service was unreachable).
Result<bool> upload_pass(const Inputs& in);

// The task of a claimed job: passes until nothing is pending (waiting between them while
// originals stay pending or the service is unreachable) or another task has taken the job.
void run(const std::shared_ptr<Uploader>& claims, const Inputs& in);
// Starts the task of an already claimed job on a thread of its own; a thread that cannot start releases the claim.
void start_claimed(std::shared_ptr<Uploader> claims, Inputs in);
// Claims the job and starts its task, or flags the running one to repeat.
void start(std::shared_ptr<Uploader> claims, Inputs in);

}  // namespace vedeve::originals
