// One pass over a stored job: seeds its queues from the stored per-file statuses, runs a copy
// worker per "full" destination and the cull, preview, upload and video workers, waits for review
// approvals, and returns the first error that any of them reported. A pass keeps nothing between
// passes: every outcome is in the store. Runs on its caller's thread (the job runner's).
#pragma once

#include <memory>
#include <string>

#include "error/error.hpp"
#include "pipeline/control.hpp"
#include "pipeline/env.hpp"
#include "util/result.hpp"

namespace vedeve::pipeline {

// A worker's error or crash stops the job (stopped flag and wake-up) and, when it is the first,
// becomes the pass's result once every worker has ended.
Result<void> run_pass(const std::shared_ptr<const Env>& env, const std::string& job_id,
                      const std::shared_ptr<Control>& control);

// Workers per pool for the processors available to the process (0 when unknown).
std::size_t cull_workers_for(std::size_t processors);
std::size_t preview_workers_for(std::size_t processors);

}  // namespace vedeve::pipeline
