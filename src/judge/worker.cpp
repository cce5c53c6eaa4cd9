#include "judge/worker.hpp"

namespace vedeve::judge {

void judge_worker(std::shared_ptr<app::App>, std::shared_ptr<db::Store>, std::shared_ptr<cull::Cull>,
                  std::shared_ptr<llama::Llama>, std::shared_ptr<models::Manager>, std::filesystem::path,
                  std::shared_ptr<handoff::Mirror>) {}

}  // namespace vedeve::judge
