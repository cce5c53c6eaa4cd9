// The gallery publishing work of a job pass: the upload worker, which uploads each rendered web
// preview, and the publication of one video. Both run on a worker thread of the pass.
#pragma once

#include <string>

#include "error/error.hpp"
#include "pipeline/pass_context.hpp"
#include "util/result.hpp"

namespace vedeve::pipeline {

enum class VideoOutcome {
    settled,    // the video's status is final for this pass
    try_later,  // the gallery service or the video host could not be reached
    stop,       // no further video is published in this pass
};

// One of the pass's three preview upload workers: takes file ids from the shared upload queue
// until it is closed and empty, and sends each file's preview to the job's gallery. A transient
// failure sets the control's offline flag and retries the same file after a delay that doubles
// from the job's retry base to 30 s, with no limit on attempts; any upload success clears the
// flag. A refusal stores the upload "failed" with the service's text and goes on. A stop ends the
// worker at its next checkpoint (or at once during a back-off) and leaves the file "pending". A
// store or preview-file error, or a file without a recorded source hash, ends it with that error.
Result<void> upload_worker(const PassContext& pass, const Receiver<FileId>& uploads);

// The name the gallery shows: "{stem}.jpg" of the file's target path, else its source path; the
// stem is "photo" when the path has no usable last name.
std::string upload_name(const db::FileRow& file);

// Publishes one video of the job. Video publishing is not part of this build: the video is stored
// as failed with kNotBuilt and settled.
Result<VideoOutcome> publish_video(const PassContext& pass, FileId id);

}  // namespace vedeve::pipeline
