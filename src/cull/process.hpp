// The cull analysis of one copied photo of a job (sharpness, faces, similarity), which stores its
// own signals. Blocking; run on a blocking thread.
#pragma once

#include <string>
#include <vector>

#include "db/records.hpp"
#include "error/error.hpp"
#include "util/result.hpp"

namespace vedeve::db {
class Store;
}

namespace vedeve::cull {

// The shared cull engine.
class Cull;

struct Processed {
    // The cull model is not installed yet: the photo waits for it.
    bool waiting_model = false;
};

// Not part of this build: fails with "This isn't available in this build yet."
Result<Processed> process(db::Store& store, const db::JobRow& job, const std::vector<std::string>& destinations,
                          const db::FileRow& file, Cull* engine);

}  // namespace vedeve::cull
