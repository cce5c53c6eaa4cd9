// The worker loops of a job pass besides the copy and upload workers: cull analysis, web preview
// rendering and video publishing. Each takes file ids from its queue, does one file at a time and
// stores the file's outcome; it ends when its queue is closed and empty, when the job is stopped,
// or with the error that must stop the job. Each runs on a worker thread of the pass.
// Also `Followers`, the table of jobs whose processing videos are followed (held in AppState).
#pragma once

#include <map>
#include <string>

#include "error/error.hpp"
#include "pipeline/pass_context.hpp"
#include "util/result.hpp"
#include "util/sync.hpp"

namespace vedeve::pipeline {

Result<void> cull_worker(const PassContext& pass, const Receiver<FileId>& cull);
// A rendered preview goes on to the upload queue unless the job waits for review approval.
Result<void> preview_worker(const PassContext& pass, const Receiver<FileId>& previews, const Sender<FileId>& uploads);
// A video whose service cannot be reached is tried again after 2, 4, 8, 16, 30, 30, … seconds
// (from the context's retry base), with the control's offline flag set meanwhile.
Result<void> video_worker(const PassContext& pass, const Receiver<FileId>& videos);

// The registry of running followers: job id → repeat flag, under the lock "followers". A job is
// registered exactly while a follower task for it exists; a start request for a registered job
// sets its flag, and the running follower then does one more cycle instead of a second starting.
class Followers {
public:
    // Whether a follower of the job is registered.
    bool following(const std::string& job_id);
    // Registers a follower (true: the caller starts it); false when one is registered already,
    // whose repeat flag is then set.
    bool add(const std::string& job_id);
    // At the end of a cycle: true when a repeat was asked (the flag is cleared and the follower
    // goes on); false when none was, and the job has left the registry.
    bool again(const std::string& job_id);
    void remove(const std::string& job_id);

private:
    util::Guarded<std::map<std::string, bool>> jobs_{"followers"};
};

}  // namespace vedeve::pipeline
