// models::Manager: the catalogue of downloadable models (the similarity model used by culling and
// the judge model) and the folder "models" of the application data folder that holds them. This
// build fetches and verifies no model: every model stays missing, so nothing that needs one runs.
// Immutable after creation; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace vedeve::models {

// One catalogue entry: the model's id (its folder below "models"), its file and that file's size.
struct Spec {
    std::string_view id;
    std::string_view file;
    std::uint64_t size;
};

inline constexpr Spec DINOV2{"dinov2-small@8b1f705a", "model.onnx", 88532934};
inline constexpr Spec GEMMA{"gemma-4-e4b-it@a69f018d", "gemma-4-e4b-it-q4_0.gguf", 4590807392};

class Manager {
public:
    // Over `folder` ("models" in the data folder), which it does not create. Never fails.
    static std::shared_ptr<Manager> create(std::filesystem::path folder);
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

private:
    explicit Manager(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path folder_;
};

// The background task of one catalogue entry, which fetches the model when it is missing and
// verifies it. Model downloads are not part of this build: the task ends at once and the model
// stays missing.
void run_spec(std::shared_ptr<Manager> manager, const Spec& spec);

// The ONNX Runtime library in the program's library folder (platform::program_folders):
// "<library_dir>/libonnxruntime.so.1", or the empty path when that folder is unknown. Loads
// nothing; never fails.
std::filesystem::path onnx_runtime(const std::filesystem::path& library_dir);

}  // namespace vedeve::models
