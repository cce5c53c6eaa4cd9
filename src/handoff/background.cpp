/*
 * Gathers what hand-off work needs outside a running job, and runs one claimed job's sort on a
 * thread that holds its own copies.
 */
#include "handoff/background.hpp"

#include "cull/engine.hpp"
#include "handoff/mirror.hpp"
#include "handoff/sync.hpp"
#include "platform/remotes.hpp"
#include "util/runtime.hpp"

namespace vedeve::handoff {

pipeline::Env handoff_env(std::shared_ptr<db::Store> store, std::shared_ptr<cull::Cull> cull,
                          std::filesystem::path previews, std::shared_ptr<Mirror> mirror) {
    pipeline::Env env;
    env.store = std::move(store);
    env.previews = std::move(previews);
    env.cull = std::move(cull);
    env.mirror = std::move(mirror);
    env.volume_roots = platform::volume_roots();
    return env;
}

bool spawn_background_sort(const pipeline::Env& env, std::shared_ptr<Sorter> sorter,
                           std::vector<std::string> destinations, db::JobRow job) {
    auto started = util::spawn_thread(
        "cull-sort", [env, sorter, destinations = std::move(destinations), job = std::move(job)] {
            // Released whatever happens below, so a later request can sort the job again.
            struct Release {
                // Both references point into the closure's captures, which outlive this guard.
                Sorter& sorter;
                const std::string& job_id;
                ~Release() { sorter.release(job_id); }
            } release{*sorter, job.id};
            env.cull->invalidate_now(job.id);
            (void)sync(env, destinations, job);
            // Reached even when the sort failed: mirror_pass reads the status itself and copies
            // nothing unless the job is sorted or sent.
            spawn_mirror(env, destinations, job);
        });
    // The guard exists only inside the closure, so a failed start has released nothing.
    return started.has_value();
}

}  // namespace vedeve::handoff
