/*
 * Lists the application's background tasks as pairs of a name and a body, then starts each on a
 * thread of its own. Building the list runs none of the work. The bodies capture copies of the
 * handles they use, because they run after launch_tasks has returned, and no thread handle is
 * kept, so nothing here waits for a task to end.
 */
#include "app/launch.hpp"

#include <chrono>
#include <cstdio>
#include <thread>
#include <variant>

#include "app/followers.hpp"
#include "app/state.hpp"
#include "db/store.hpp"
#include "cull/loops.hpp"
#include "handoff/resume.hpp"
#include "judge/worker.hpp"
#include "models/download.hpp"
#include "originals/resume.hpp"
#include "search/catch_up.hpp"
#include "util/runtime.hpp"

namespace vedeve::app {

std::vector<LaunchTask> launch_tasks(const AppHandle& app, const std::shared_ptr<AppState>& state) {
    using std::chrono::seconds;
    auto store = state->store;
    auto previews = state->previews;
    auto models = state->models;
    auto cull = state->cull;
    std::vector<LaunchTask> tasks;
    // Each model has a task of its own, so neither waits for the other.
    tasks.push_back({"Model dinov2", [models] { models::run_spec(models, models::DINOV2); }});
    tasks.push_back({"Model gemma", [models] { models::run_spec(models, models::GEMMA); }});
    tasks.push_back({"Cull scorer", [app, store, previews, cull, models] {
                         cull::cull_scorer(app, store, previews, cull, models);
                     }});
    tasks.push_back({"Selects resume", [store, cull, previews, mirror = state->mirror] {
                         // The pause sits inside the body, so it delays only this thread and not
                         // the launch. The originals wait 4 seconds against 3 here, before
                         // scaling, so the two resumes don't begin together.
                         std::this_thread::sleep_for(util::scaled(seconds(3)));
                         handoff::selects_resume(store, cull, previews, mirror);
                     }});
    // This body captures the whole state, not just the store, because spawn_originals also reads
    // the vault, previews and other members of it.
    tasks.push_back({"Originals resume", [state] {
                         std::this_thread::sleep_for(util::scaled(seconds(4)));
                         originals::resume(*state->store, [&](const db::JobRow& job) { spawn_originals(*state, job); });
                     }});
    tasks.push_back({"Judge worker", [app, store, cull, llama = state->llama, models, previews, mirror = state->mirror] {
                         judge::judge_worker(app, store, cull, llama, models, previews, mirror);
                     }});
    tasks.push_back({"Cull progress", [app, store] { cull::cull_progress_emitter(app, store); }});
    // Only an open photo search has Selects to catch up with.
    if (const auto* open = std::get_if<std::shared_ptr<search::Search>>(&state->search); open && *open)
        tasks.push_back({"Search catch-up", [app, s = *open] { search::search_catch_up(app, s); }});
    return tasks;
}

// The list is taken by value so that each body can be moved into its thread.
void start_launch_tasks(std::vector<LaunchTask> tasks) {
    for (auto& task : tasks) {
        // One task that cannot start leaves the others, and the application, running without it.
        if (auto started = util::spawn_thread(task.name, std::move(task.body)); !started) {
            std::fprintf(stderr, "%s\n", started.error().display().c_str());
            std::fflush(stderr);
        }
    }
}

}  // namespace vedeve::app
