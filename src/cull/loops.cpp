#include "cull/loops.hpp"

namespace vedeve::cull {

void cull_scorer(std::shared_ptr<app::App>, std::shared_ptr<db::Store>, std::filesystem::path, std::shared_ptr<Cull>,
                 std::shared_ptr<models::Manager>) {}

void cull_progress_emitter(std::shared_ptr<app::App>, std::shared_ptr<db::Store>) {}

}  // namespace vedeve::cull
