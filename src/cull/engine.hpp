// cull::Cull: the cull engine, shared by the copy pipeline's cull analysis, the cull scorer and
// the hand-off. It holds the model manager and the ONNX Runtime library path; it loads nothing
// when created. Photo analysis is not part of this build, so it caches no pick yet. Safe from
// any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "models/manager.hpp"

namespace vedeve::cull {

class Cull {
public:
    // Never fails: the runtime and the models are looked at only when a photo is analysed.
    static std::shared_ptr<Cull> create(std::shared_ptr<models::Manager> models, std::filesystem::path onnx_runtime);
    Cull(const Cull&) = delete;
    Cull& operator=(const Cull&) = delete;

    // The ONNX Runtime library the similarity model starts the runtime from.
    const std::filesystem::path& runtime_library() const { return onnx_runtime_; }

    // Drops the job's cached pick, so the next look at the job sees the current cull decisions.
    void invalidate_now(std::string_view job_id);

private:
    Cull(std::shared_ptr<models::Manager> models, std::filesystem::path onnx_runtime)
        : models_(std::move(models)), onnx_runtime_(std::move(onnx_runtime)) {}
    std::shared_ptr<models::Manager> models_;
    std::filesystem::path onnx_runtime_;
};

}  // namespace vedeve::cull
