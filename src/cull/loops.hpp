// The cull's background loops, started once by setup on threads of their own and never joined:
// - the cull scorer, which finishes photos copied while the similarity model was missing
//   ("waiting_model") and photos stored "done" without a face list, whenever the model is ready
//   and no copy job runs: at start, every 30 s and at each change of the model manager;
// - the cull-progress emitter, which tells the interface ("cull-progress" {"jobId"}) when a
//   culling job's analysed or judged counts move (polled every 2 s), and once for every culling
//   job when the judge signals new verdicts (judge::FINISHED).
// Both read all they need from the store on each turn. The periods and the emitter's wake-up are
// parameters of the `*_loop` forms, so tests run the loops in-process with short ones.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "util/result.hpp"
#include "util/runtime.hpp"
#include "util/sync.hpp"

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

// The started forms, as setup starts them.
void cull_scorer(std::shared_ptr<app::App> app, std::shared_ptr<db::Store> store, std::filesystem::path previews,
                 std::shared_ptr<Cull> cull, std::shared_ptr<models::Manager> models);
void cull_progress_emitter(std::shared_ptr<app::App> app, std::shared_ptr<db::Store> store);

// One scorer pass: every culling job's photos that need work are analysed in file-id order and
// marked "done" or "failed"; the pass ends at the first photo analysed without the model (its
// status unchanged), or at the first store error.
Result<void> scorer_pass(db::Store& store, Cull& cull, const std::filesystem::path& previews);

struct ScorerLoop {
    util::Clock::duration period{};
    // Whether a copy job runs now; no pass starts while one does.
    std::function<bool()> job_running;
    // Tests only: the loop returns once this answers true (asked after every wait).
    std::function<bool()> stop;
};
void score_loop(db::Store& store, Cull& cull, const std::filesystem::path& previews, models::Manager& models,
                const ScorerLoop& loop);

struct EmitterLoop {
    util::Clock::duration period{};
    // The judge's "new verdicts" signal (judge::FINISHED).
    util::Notify* finished = nullptr;
    // Sends "cull-progress" for the job; its failure is ignored.
    std::function<void(const std::string& job_id)> emit;
    // Tests only, as for the scorer.
    std::function<bool()> stop;
};
void emit_loop(db::Store& store, const EmitterLoop& loop);

}  // namespace vedeve::cull
