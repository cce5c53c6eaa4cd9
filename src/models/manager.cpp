#include "models/manager.hpp"

namespace vedeve::models {

std::shared_ptr<Manager> Manager::create(std::filesystem::path folder) {
    return std::shared_ptr<Manager>(new Manager(std::move(folder)));
}

void run_spec(std::shared_ptr<Manager>, const Spec&) {}

std::filesystem::path onnx_runtime(const std::filesystem::path& library_dir) {
    if (library_dir.empty()) return {};
    return library_dir / "libonnxruntime.so.1";
}

}  // namespace vedeve::models
