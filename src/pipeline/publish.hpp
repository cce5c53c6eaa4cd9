// The gallery publishing work of a job pass: the upload worker, which uploads each rendered web
// preview, and the publication of one video. Both run on a worker thread of the pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "folio/videos.hpp"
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

// Publishes one video of the job to its gallery: asks the gallery service for the video record
// and the host's credentials (with a key that names the gallery, the target collection and the
// file's content, so a second call means the same video), sends the file from the job's working
// drive to the video host over tus in chunks of at most `Env::chunk_limit`, resuming at the
// host's offset when the stored upload belongs to the same stream, and completes the video.
// Writes the outcome into the file's video columns. Between two accepted chunks it renews the
// credentials at most twice and retries a chunk at most three times; beyond that it answers
// `try_later`, and the video worker waits. `stop` leaves the file "uploading" with the confirmed
// byte count, ready to resume. Only a store failure or a crashed checksum task is an error.
// Blocks; one chunk is in memory at a time.
Result<VideoOutcome> publish_video(const PassContext& pass, FileId id);

// What a refusal of the gallery service means for the file (or, for a plan or an account without
// video, for every waiting video of the job).
Result<VideoOutcome> settle_refusal(db::Store& store, std::string_view job_id, FileId id,
                                    const folio::VideoError& refusal);
// What the service's state of a video means for the file once its bytes need no more sending:
// "processing" and "ready" as they are, "failed" with the service's reason, anything else failed.
Result<VideoOutcome> settle_status(db::Store& store, std::string_view job_id, FileId id, std::string_view status,
                                   const std::optional<std::string>& error);

// Whether credentials that lapse at `expire` (seconds since 1970) have fewer than 300 s left at
// `now`; any pair of 64-bit values, without overflow.
bool credentials_lapsing(std::int64_t expire, std::int64_t now);

}  // namespace vedeve::pipeline
