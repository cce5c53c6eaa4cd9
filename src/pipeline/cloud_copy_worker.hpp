// The copy worker of a cloud-drive destination of a job pass. Runs on its caller's worker thread.
#pragma once

#include <cstddef>

#include "cloud/target.hpp"
#include "error/error.hpp"
#include "pipeline/pass_context.hpp"
#include "util/result.hpp"

namespace vedeve::pipeline {

// Copies the pending files of cloud destination `idx`. Cloud uploads are not part of this build:
// each pending copy fails with kNotBuilt, so the rest of the job goes on.
Result<void> cloud_copy_worker(const PassContext& pass, std::size_t idx, const cloud::CloudTarget& target,
                               const Feeds& feeds);

}  // namespace vedeve::pipeline
