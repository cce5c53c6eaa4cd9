// The judge worker: the background loop, started once by setup on its own thread and never
// joined, that runs a judge pass whenever it wakes while the judge model is ready (a copy job
// running at the start of a pass only keeps that pass to one request at a time), and stops the
// model server once it has gone unused for 180 s. It wakes every 15 s, when a photo has been
// analysed (judge::PROGRESS) and when a model's state changes; the waits are armed only once a
// turn's work is done, so a signal that comes during a pass does not shorten the next wait.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "util/sync.hpp"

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

// The started form, as setup starts it; never returns.
void judge_worker(std::shared_ptr<app::App> app, std::shared_ptr<db::Store> store, std::shared_ptr<cull::Cull> cull,
                  std::shared_ptr<llama::Llama> llama, std::shared_ptr<models::Manager> models,
                  std::filesystem::path previews, std::shared_ptr<handoff::Mirror> mirror);

// The loop's parameters; the started form gives the shipped ones.
struct WorkerLoop {
    util::Clock::duration period{};      // the longest wait between two turns
    util::Clock::duration idle_limit{};  // the model server's unused time before it is stopped
    // The monotonic clock the idle stop reads.
    std::function<util::Clock::time_point()> now;
    // One judge pass: its stored verdicts, or the text of its crash.
    std::function<Result<std::uint64_t, std::string>()> pass;
    // Where the loop's lines go (one call per line, without the line feed).
    std::function<void(std::string_view)> log;
    // A photo has been analysed (judge::PROGRESS).
    util::Notify* progress = nullptr;
    // Tests only: the loop returns once this answers true (asked after every wait).
    std::function<bool()> stop;
};
void worker_loop(llama::Llama& llama, models::Manager& models, const WorkerLoop& loop);

}  // namespace vedeve::judge
