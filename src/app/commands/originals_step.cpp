/*
 * Rereads the job and passes its row to the override when one is set, otherwise to
 * `spawn_originals`.
 */
#include "app/commands/originals_step.hpp"

#include <mutex>

#include "app/followers.hpp"
#include "app/state.hpp"
#include "db/store.hpp"

namespace vedeve::app::commands {

namespace {

std::mutex spawn_mu;
OriginalsSpawn spawn_override;

}  // namespace

void set_originals_spawn(OriginalsSpawn spawn) {
    std::lock_guard lock(spawn_mu);
    spawn_override = std::move(spawn);
}

void originals_step(AppState& state, const std::string& job_id) {
    auto job = state.store->job(job_id);
    if (!job) return;
    OriginalsSpawn spawn;
    {
        std::lock_guard lock(spawn_mu);
        // Copied so the call below runs without the lock; a spawn that itself called
        // `set_originals_spawn` would otherwise deadlock.
        spawn = spawn_override;
    }
    if (spawn)
        spawn(state, *job);
    else
        spawn_originals(state, *job);
}

}  // namespace vedeve::app::commands
