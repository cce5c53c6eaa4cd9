/*
 * Keeps two stores that fill on demand, each behind its own lock: the last pick of each job, and
 * one slot for the opened similarity model. A view is answered from the first until the entry is
 * missing, or is both stale and older than the delay; `store_pick` then computes a replacement.
 * The model slot is filled after readiness, the file check and the runtime start have succeeded in
 * that order. A failure on the way leaves it empty, so a later call tries again.
 */
#include "cull/engine.hpp"

#include "cull/dino.hpp"
#include "cull/pick_input.hpp"
#include "models/catalogue.hpp"
#include "models/download.hpp"

namespace vedeve::cull {

Cull::Cull(std::shared_ptr<models::Manager> models, std::filesystem::path onnx_runtime, Now now)
    : runtime_library_(std::move(onnx_runtime)), models_(std::move(models)), now_(std::move(now)) {
    if (!now_) now_ = [] { return util::Clock::now(); };
}

std::shared_ptr<Cull> Cull::create(std::shared_ptr<models::Manager> models, std::filesystem::path onnx_runtime,
                                   Now now) {
    return std::shared_ptr<Cull>(new Cull(std::move(models), std::move(onnx_runtime), std::move(now)));
}

void Cull::invalidate(std::string_view job_id) {
    auto picks = picks_.lock();
    if (auto it = picks->find(job_id); it != picks->end()) it->second.stale = true;
}

void Cull::invalidate_now(std::string_view job_id) {
    auto picks = picks_.lock();
    if (auto it = picks->find(job_id); it != picks->end()) picks->erase(it);
}

cull_pick::PickResult Cull::store_pick(std::string_view job_id, const std::vector<db::CullFileRow>& rows) {
    auto result = cull_pick::pick(pick_photos(rows));
    // Read after the pick is computed, so a slow pick doesn't use up its own delay.
    const auto at = now_();
    auto picks = picks_.lock();
    picks->insert_or_assign(std::string(job_id), CachedPick{result, at, false});
    return result;
}

cull_pick::PickResult Cull::view_pick(std::string_view job_id, const std::vector<db::CullFileRow>& rows) {
    {
        // The inner scope releases this lock before `store_pick`, which takes the same one.
        auto picks = picks_.lock();
        if (auto it = picks->find(job_id); it != picks->end()) {
            // The delay counts from when the pick was computed, not from when it went stale, so a
            // job scored photo by photo is picked again at most every `stale_after`.
            if (!it->second.stale || now_() - it->second.at < stale_after_) return it->second.result;
        }
    }
    return store_pick(job_id, rows);
}

cull_pick::PickResult Cull::pick_rows_fresh(std::string_view job_id, const std::vector<db::CullFileRow>& rows) {
    return store_pick(job_id, rows);
}

Result<std::shared_ptr<Dino>> Cull::dino() {
    auto slot = dino_slot_.lock();
    if (*slot) return *slot;
    const auto& spec = models::DINOV2;
    // An empty pointer is a successful result meaning "not yet", so callers must test it apart
    // from the error case.
    if (!models_->is_ready(spec.id)) return std::shared_ptr<Dino>();
    const auto folder = models_->model_folder(spec);
    if (!models::verify_published(folder, spec)) {
        models_->invalidate(spec.id);
        return std::shared_ptr<Dino>();
    }
    TRY(models::init_runtime(runtime_library_));
    *slot = TRY(Dino::open(folder / spec.files.front().name));
    return *slot;
}

bool Cull::judge_expected() {
    const auto& gemma = models::GEMMA;
    // The second test also says yes for a model whose files are in place while the manager doesn't
    // report it ready.
    return models_->is_ready(gemma.id) || models::installed(models_->model_folder(gemma), gemma.files);
}

}  // namespace vedeve::cull
