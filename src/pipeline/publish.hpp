// The gallery publishing work of a job pass: the upload worker, which uploads each rendered web
// preview, and the publication of one video. Both run on a worker thread of the pass.
#pragma once

#include "error/error.hpp"
#include "pipeline/pass_context.hpp"
#include "util/result.hpp"

namespace vedeve::pipeline {

enum class VideoOutcome {
    settled,    // the video's status is final for this pass
    try_later,  // the gallery service or the video host could not be reached
    stop,       // no further video is published in this pass
};

// Takes file ids from the upload queue until it is closed and empty. Gallery uploads are not part
// of this build: each upload is stored as failed with kNotBuilt.
Result<void> upload_worker(const PassContext& pass, const Receiver<FileId>& uploads);

// Publishes one video of the job. Video publishing is not part of this build: the video is stored
// as failed with kNotBuilt and settled.
Result<VideoOutcome> publish_video(const PassContext& pass, FileId id);

}  // namespace vedeve::pipeline
