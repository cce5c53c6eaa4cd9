// The cull's background loops, started once by setup and never joined: the cull scorer, which
// finishes the analysis of photos copied while the similarity model was missing, and the
// cull-progress emitter, which tells the interface when a job's analysed or judged counts move
// ("cull-progress"). Photo analysis is not part of this build: no photo is ever analysed or
// judged here, so both loops end at once without touching the store or emitting anything.
#pragma once

#include <filesystem>
#include <memory>

namespace vedeve::app {
class App;
}
namespace vedeve::db {
class Store;
}
namespace vedeve::models {
class Manager;
}

namespace vedeve::cull {

class Cull;

void cull_scorer(std::shared_ptr<app::App> app, std::shared_ptr<db::Store> store, std::filesystem::path previews,
                 std::shared_ptr<Cull> cull, std::shared_ptr<models::Manager> models);

void cull_progress_emitter(std::shared_ptr<app::App> app, std::shared_ptr<db::Store> store);

}  // namespace vedeve::cull
