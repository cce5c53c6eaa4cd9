// The web preview of one photo of a job, rendered from its working copy into the previews folder.
// Blocking; run on a blocking thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "db/records.hpp"
#include "error/error.hpp"
#include "pipeline/env.hpp"
#include "util/result.hpp"

namespace vedeve::pipeline {

// The path of the written preview. Preview rendering is not part of this build: fails with
// "This isn't available in this build yet."
Result<std::filesystem::path> render_file(const Env& env, const db::JobRow& job,
                                          const std::vector<std::string>& destinations, const db::FileRow& file);

}  // namespace vedeve::pipeline
