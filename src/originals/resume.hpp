// The resume of RAW-originals uploads at start-up: for every job whose originals mode is not
// "off", newest first, that is not paused, queued or running, start its uploader again
// (originals::spawn). A failed read skips the job, or everything when the job list cannot be
// read. Called once, by the launch task that waits 4 s after setup; blocking.
#pragma once

#include "pipeline/env.hpp"

namespace vedeve::originals {

// `env` carries the store and the previews folder that the uploaders get.
void resume(const pipeline::Env& env);

}  // namespace vedeve::originals
