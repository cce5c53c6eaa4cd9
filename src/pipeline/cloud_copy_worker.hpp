// The copy worker of a cloud-drive destination of a job pass. Runs on its caller's worker thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cloud/pace.hpp"
#include "cloud/remote.hpp"
#include "cloud/target.hpp"
#include "error/error.hpp"
#include "pipeline/pass_context.hpp"
#include "util/result.hpp"
#include "util/sync.hpp"

namespace vedeve::cloud::connections {
struct JobCloud;
}

namespace vedeve::pipeline {

// Uploads the pending files of cloud destination `idx` into the job's folder layout below the
// target's folder, up to four at a time, each verified by the provider's checksum and recorded as
// "verified" (then handed on like a local copy) or "failed" with its message. A stop leaves the
// copies in flight "pending" and starts no further upload. A store error, an error of
// `after_verified` or a crashed upload ("Upload task crashed: {}") ends the worker once its other
// uploads have left; their copies stay "pending".
Result<void> cloud_copy_worker(const PassContext& pass, std::size_t idx, const cloud::CloudTarget& target,
                               const Feeds& feeds);

// The folder `parts` name below `root`, each level found or created in turn with the level above as
// parent, through the job's folder cache: a level that an earlier file of the job resolved is not
// asked for again, and uploads that need the same missing level at once ask for it one at a time. Retryable failures wait (a server's wait up to 120 s, else `base` doubling to
// 30 s) and try again until the job stops, which answers nothing; a final failure answers its text.
Result<std::optional<std::string>, std::string> resolve_cloud_folder(cloud::connections::JobCloud& cloud,
                                                                     const cloud::Remote& remote,
                                                                     cloud::Provider provider, cloud::Pace& pace,
                                                                     const std::string& root,
                                                                     const std::vector<std::string>& parts,
                                                                     util::Clock::duration base);

}  // namespace vedeve::pipeline
