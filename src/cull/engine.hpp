// cull::Cull: the one cull engine of the application, created at start-up and shared by the copy
// pipeline's cull analysis, the cull scorer, the judge, the cull view and the hand-off. It holds
// what the similarity model needs (the ONNX Runtime library path, the model manager and the slot
// of the opened model, labelled "cull model") and the per-job pick cache (labelled "cull picks"),
// which spares the cull view a new pick on every call while photos are still being scored and
// judged. Neither lock is ever held while picking. Thread-safe; lives for the whole process.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cull_pick/pick.hpp"
#include "db/cull_records.hpp"
#include "models/manager.hpp"
#include "util/result.hpp"
#include "util/sync.hpp"

namespace vedeve::cull {

// The opened similarity model.
class Dino;

// One job's cached pick.
struct CachedPick {
    cull_pick::PickResult result;
    util::Clock::time_point at;  // when `result` was computed
    bool stale = false;          // the job's rows may have changed since
};

class Cull {
public:
    // The monotonic clock of the cache; tests give their own.
    using Now = std::function<util::Clock::time_point()>;

    // Never fails: the runtime and the models are looked at only when a photo is analysed.
    static std::shared_ptr<Cull> create(std::shared_ptr<models::Manager> models, std::filesystem::path onnx_runtime,
                                        Now now = {});
    Cull(const Cull&) = delete;
    Cull& operator=(const Cull&) = delete;

    // The ONNX Runtime library the similarity model starts the runtime from.
    const std::filesystem::path& runtime_library() const { return runtime_library_; }
    util::Clock::duration stale_after() const { return stale_after_; }
    const std::shared_ptr<models::Manager>& models() const { return models_; }

    // Marks the job's cached pick stale (after a stored photo or verdict); nothing without one.
    void invalidate(std::string_view job_id);
    // Drops the job's cached pick, so the next look at the job picks again at once.
    void invalidate_now(std::string_view job_id);

    // The pick for the cull view: the cached one while it is fresh, or stale but computed less
    // than `stale_after` ago; otherwise a new pick over `rows`, which is cached.
    cull_pick::PickResult view_pick(std::string_view job_id, const std::vector<db::CullFileRow>& rows);
    // Always a new pick over `rows` (just read by the caller), cached in place of any entry.
    cull_pick::PickResult pick_rows_fresh(std::string_view job_id, const std::vector<db::CullFileRow>& rows);

    // The similarity model, opened on first use and kept for the life of the process. None while
    // the model is not ready, or when its file failed the digest check (the model is then
    // invalidated, so its background task fetches it again); an error when the runtime did not
    // start or the session could not be built. Holds the "cull model" lock through the open, so
    // callers that come together open it once; hashes the model file until it first opens, so
    // call it on a blocking thread.
    Result<std::shared_ptr<Dino>> dino();

    // Whether the judge model can still deliver verdicts: it is ready, or all its files are in
    // its folder with their catalogue sizes. Reads file metadata.
    bool judge_expected();

private:
    Cull(std::shared_ptr<models::Manager> models, std::filesystem::path onnx_runtime, Now now);
    cull_pick::PickResult store_pick(std::string_view job_id, const std::vector<db::CullFileRow>& rows);

    std::filesystem::path runtime_library_;
    util::Clock::duration stale_after_ = std::chrono::seconds(2);
    std::shared_ptr<models::Manager> models_;
    // The similarity model once opened; empty at creation.
    util::Guarded<std::shared_ptr<Dino>> dino_slot_{"cull model"};
    util::Guarded<std::map<std::string, CachedPick, std::less<>>> picks_{"cull picks"};
    Now now_;
};

}  // namespace vedeve::cull
