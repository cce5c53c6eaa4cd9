// The cull analysis of one photo of a culling job: it reads the photo's working copy, measures
// its overall and peak sharpness, finds its faces (waiting at most 3.5 s for them) and measures
// each face's sharpness, writes a small thumbnail for the Cull screen, reads the capture time and
// the exposure facts, and computes the similarity embedding. Everything goes into the photo's
// `cull_signals` row (first without the embedding, then with it), the job's cached pick is marked
// stale after each write, and the judge worker is woken.
//
// Blocking (decoding, model runs, store writes): run it on a blocking thread. The copy pipeline's
// cull worker and the cull scorer may run it at the same time for different photos; each store
// call takes the store lock for its own statement only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "db/records.hpp"
#include "error/error.hpp"
#include "util/result.hpp"

namespace vedeve::db {
class Store;
}

namespace vedeve::cull {

class Cull;

struct Processed {
    // Everything but the similarity embedding is stored: the model is not ready (or its file
    // failed its check), so the photo waits for it.
    bool waiting_model = false;
};

// The catalogue id stored beside an embedding.
inline constexpr const char* kEmbeddingModel = "dinov2-small@8b1f705a";

// Analyses `file` of `job` (destination roots `destinations`, in order) and stores what it finds;
// the thumbnail goes to "{thumbnails}/{job id}/cull/{file id}.jpg". A failure leaves what was
// written before it (thumbnail, face summary, signals without the embedding) in place.
Result<Processed> process(db::Store& store, const db::JobRow& job, const std::vector<std::string>& destinations,
                          const db::FileRow& file, Cull& engine, const std::filesystem::path& thumbnails);

// The working copy the analysis reads: the photo on the job's first local destination, or its
// source file for a select-first job and one without local destinations.
Result<std::filesystem::path> working_copy(const db::JobRow& job, const std::vector<std::string>& destinations,
                                           const db::FileRow& file);

}  // namespace vedeve::cull
