// The copy worker of one destination of a job pass: copies the destination's pending files in
// ascending order with verification, a few small ones side by side and made durable in groups
// (local folders), or hands a cloud destination to the cloud copy; and `after_verified`, which feeds a verified file onward. Each runs
// on its caller's thread (a worker thread of the pass); file work, with its record in the store and
// `after_verified`, runs on blocking threads.
#pragma once

#include <cstddef>

#include "error/error.hpp"
#include "pipeline/pass_context.hpp"
#include "util/result.hpp"

namespace vedeve::pipeline {

// Copies the pending files of destination `idx`. Per-file failures are stored with the copy; a
// store error, a crashed copy task ("Copy task crashed: {}") or an error of `after_verified` ends
// the worker with that error once the copies in flight have ended. A pause or stop starts no new
// file; the files in flight finish and are recorded.
Result<void> copy_worker(const PassContext& pass, std::size_t idx, const Feeds& feeds);

// Hands a verified file to the cull, preview and video queues (when held) and starts the job's
// RAW-originals upload when the job archives originals.
Result<void> after_verified(const PassContext& pass, const db::FileRow& file, const Feeds& feeds);

}  // namespace vedeve::pipeline
