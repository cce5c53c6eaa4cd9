#include "cull/engine.hpp"

namespace vedeve::cull {

std::shared_ptr<Cull> Cull::create(std::shared_ptr<models::Manager> models, std::filesystem::path onnx_runtime) {
    return std::shared_ptr<Cull>(new Cull(std::move(models), std::move(onnx_runtime)));
}

// Picks are cached only once photo analysis exists; until then there is nothing to drop.
void Cull::invalidate_now(std::string_view) {}

}  // namespace vedeve::cull
