// The judge worker: the background loop, started once by setup and never joined, that asks the
// local judge model for verdicts on the analysed photos of culled jobs while no job runs. The
// judge model is never fetched in this build (see models::run_spec), so the worker ends at once
// without touching the store, the model server or the mirror.
#pragma once

#include <filesystem>
#include <memory>

namespace vedeve::app {
class App;
}
namespace vedeve::db {
class Store;
}
namespace vedeve::cull {
class Cull;
}
namespace vedeve::llama {
class Llama;
}
namespace vedeve::models {
class Manager;
}
namespace vedeve::handoff {
class Mirror;
}

namespace vedeve::judge {

void judge_worker(std::shared_ptr<app::App> app, std::shared_ptr<db::Store> store, std::shared_ptr<cull::Cull> cull,
                  std::shared_ptr<llama::Llama> llama, std::shared_ptr<models::Manager> models,
                  std::filesystem::path previews, std::shared_ptr<handoff::Mirror> mirror);

}  // namespace vedeve::judge
