// The web preview of one photo of a job, rendered from its working copy into the previews folder,
// with the user's rotation and levelling applied. Blocking; run on a blocking thread. Called by the
// preview workers for every photo of a pass, and again after the user edits a photo in review.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "db/records.hpp"
#include "error/error.hpp"
#include "pipeline/env.hpp"
#include "util/result.hpp"

namespace vedeve::pipeline {

// Renders the file's working copy at the job's preview size and quality and writes it to
// `preview_file` (replacing an earlier preview in one step, so a reader never sees half of it),
// recording the file's first content hash on the way when none is stored yet. When the gallery
// account counts faces or checks eyes, the rendered picture's face analysis is stored too.
// Answers the preview's path; every failure comes back as it came (store, input/output, image or
// the renderer's message), and an earlier preview stays when the write fails.
Result<std::filesystem::path> render_file(const Env& env, const db::JobRow& job,
                                          const std::vector<std::string>& destinations, const db::FileRow& file);

}  // namespace vedeve::pipeline
