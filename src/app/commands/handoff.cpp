/*
 * Reads and writes the cull default straight through the store, and runs the two hand-off actions
 * on a blocking task. Both actions follow one path: build the environment first, read the job and
 * its destinations inside the task, drop the cached pick, then let the handoff module do the work
 * and turn its result into JSON. The first failing step ends the action with its error.
 */
#include "app/commands/handoff.hpp"

#include <cstdlib>
#include <memory>
#include <optional>

#include "app/commands/originals_step.hpp"
#include "app/state.hpp"
#include "cloud/connections.hpp"
#include "cull/engine.hpp"
#include "db/store.hpp"
#include "handoff/copy_selects.hpp"
#include "handoff/lightroom.hpp"
#include "handoff/mirror.hpp"
#include "jobs/launch.hpp"

namespace vedeve::app::commands {

namespace {

// What the hand-off's sort, mirror and status read: no gallery account, no cloud remotes.
std::shared_ptr<const pipeline::Env> handoff_env(AppState& state) {
    return jobs::job_env(state, std::nullopt, std::make_shared<cloud::connections::JobCloud>());
}

}  // namespace

Result<json::Json> cull_default(Ctx ctx) { return json::Json(ctx.state.store->flag(db::Flag::CullDefault)); }

Result<json::Json> set_cull_default(Ctx ctx, bool enabled) {
    TRY(ctx.state.store->set_flag(db::Flag::CullDefault, enabled));
    return json::Json(nullptr);
}

Result<json::Json> send_to_lightroom(Ctx ctx, std::string job_id) {
    auto env = handoff_env(ctx.state);
    return with_originals(ctx.state, job_id, "Lightroom hand-off", [env, job_id]() -> Result<json::Json> {
        const auto job = TRY(env->store->job(job_id));
        const auto destinations = TRY(env->store->destinations(job_id));
        const char* home = std::getenv("HOME");
        // Checked before the pick is dropped or anything is sent, so a missing HOME ends the
        // command with the job untouched.
        if (!home) return fail(handoff::kNoHome);
        const auto requests = handoff::request_folder(home);
        // Must come before `send`: a pick cached earlier could miss decisions stored since.
        env->cull->invalidate_now(job.id);
        const auto status = TRY(handoff::send(*env, destinations, job, requests));
        // Reached only when `send` succeeded, so a failed hand-off never starts a mirror from
        // here.
        if (status.needs_mirror) handoff::spawn_mirror(*env, destinations, job);
        return handoff::to_json(status);
    });
}

Result<json::Json> copy_selects(Ctx ctx, std::string job_id) {
    auto env = handoff_env(ctx.state);
    auto answer = util::spawn_blocking("Copying the selects", [env, job_id]() -> Result<json::Json> {
                      const auto job = TRY(env->store->job(job_id));
                      const auto destinations = TRY(env->store->destinations(job_id));
                      env->cull->invalidate_now(job.id);
                      return handoff::to_json(TRY(handoff::copy_selects(*env, destinations, job)));
                  }).get();
    return answer;
}

}  // namespace vedeve::app::commands
