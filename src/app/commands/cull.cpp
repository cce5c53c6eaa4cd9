// Commands of the cull screen and of the hand-off sort. The decisions and rotations are stored
// first and stay stored whatever follows; a job whose working copy is already sorted is sorted
// again at once, so "Selects" and "Others" on the drive follow the screen. Sorts run beside each
// other and beside a background sort of the same job: that is safe because a hand-off move never
// replaces a file.
#include "app/commands/cull.hpp"

#include "app/commands/originals_step.hpp"
#include "app/state.hpp"
#include "cull/engine.hpp"
#include "cull/large_preview.hpp"
#include "cull/view.hpp"
#include "db/store.hpp"
#include "handoff/background.hpp"
#include "handoff/mirror.hpp"
#include "handoff/status.hpp"
#include "handoff/sync.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace vedeve::app::commands {
namespace {

using handoff::HandoffState;

// Everything the bodies share, taken from AppState once per call.
struct CullServices {
    pipeline::Env env;
    std::shared_ptr<handoff::Sorter> sorter;
};

Result<CullServices> services(const AppState& state) {
    if (!state.store || !state.cull) return fail("internal error: the cull screen has no job store or cull engine");
    return CullServices{handoff::handoff_env(state.store, state.cull, state.previews, state.mirror), state.sorter};
}

Result<json::Json> view_json(const pipeline::Env& env, const std::string& job_id) {
    return cull::to_json(TRY(cull::view(*env.cull, *env.store, env.previews, job_id)));
}

// After a stored decision or rotation: a culled job whose working copy is sorted (or sent) is
// sorted again now, its selects mirror asked for when the sort leaves it due; then the view.
// A job that cannot be read just gets its view, which reports that.
Result<json::Json> resort_and_view(const pipeline::Env& env, const std::string& job_id) {
    if (auto job = env.store->job(job_id); job && job->cull) {
        const auto destinations = TRY(env.store->destinations(job_id));
        const auto status = TRY(handoff::status(env, destinations, *job));
        if (status.state == HandoffState::Sorted || status.state == HandoffState::Sent) {
            const auto sorted = TRY(handoff::sync(env, destinations, *job));
            if (sorted.needs_mirror) handoff::spawn_mirror(env, destinations, *job);
        }
    }
    return view_json(env, job_id);
}

// Runs `body` on one blocking task; a crash there answers "{label} crashed: …".
template <class F>
Result<json::Json> on_blocking(const char* label, F body) {
    return util::spawn_blocking(label, std::move(body)).get();
}

}  // namespace

Result<json::Json> cull_view(Ctx ctx, std::string job_id) {
    const auto s = TRY(services(ctx.state));
    return on_blocking("Cull view", [env = s.env, job_id] { return view_json(env, job_id); });
}

Result<json::Json> set_cull_state(Ctx ctx, std::string job_id, std::int64_t file_id,
                                  std::optional<cull_pick::CullState> state) {
    const auto s = TRY(services(ctx.state));
    auto work = [env = s.env, job_id, file_id, state]() -> Result<json::Json> {
        std::optional<std::string> word;
        if (state) word = std::string(cull_pick::word(*state));
        {
            auto conn = env.store->lock();
            TRY(conn->execute("UPDATE files SET cull_override = ?1 WHERE job_id = ?2 AND id = ?3", word, job_id,
                              file_id));
        }
        env.cull->invalidate_now(job_id);
        return resort_and_view(env, job_id);
    };
    return with_originals(ctx.state, job_id, "Cull choice", std::move(work));
}

Result<json::Json> set_cull_rotate(Ctx ctx, std::string job_id, std::int64_t file_id, std::uint8_t rotate) {
    const auto s = TRY(services(ctx.state));
    return on_blocking("Rotation", [env = s.env, job_id, file_id, rotate]() -> Result<json::Json> {
        {
            auto conn = env.store->lock();
            TRY(conn->execute("UPDATE files SET rotate = ?1 WHERE job_id = ?2 AND id = ?3",
                              static_cast<std::int64_t>(rotate % 4), job_id, file_id));
        }
        // The pick does not depend on the rotation: the cached one stays.
        return resort_and_view(env, job_id);
    });
}

Result<json::Json> cull_large_preview(Ctx ctx, std::string job_id, std::int64_t file_id, std::uint32_t edge) {
    const auto s = TRY(services(ctx.state));
    return on_blocking("Large preview", [env = s.env, job_id, file_id, edge]() -> Result<json::Json> {
        const auto path = TRY(cull::large_preview(*env.store, env.previews, job_id, file_id, edge));
        return json::Json(util::lossy_utf8(path.native()));
    });
}

Result<json::Json> cull_handoff(Ctx ctx, std::string job_id) {
    const auto s = TRY(services(ctx.state));
    auto work = [env = s.env, sorter = s.sorter, job_id]() -> Result<json::Json> {
        const db::JobRow job = TRY(env.store->job(job_id));
        const auto destinations = TRY(env.store->destinations(job_id));
        auto status = TRY(handoff::status(env, destinations, job));
        // A job whose background sort still runs is left to it: the claim keeps a second one out.
        if (status.needs_sort && sorter && sorter->claim(job_id)) {
            if (!handoff::spawn_background_sort(env, sorter, destinations, job)) {
                sorter->release(job_id);
                return fail("Couldn't start sorting the working copy");
            }
            status.state = HandoffState::Waiting;
        }
        if (status.needs_mirror) handoff::spawn_mirror(env, destinations, job);
        return handoff::to_json(status);
    };
    return with_originals(ctx.state, job_id, "Hand-off check", std::move(work));
}

Result<json::Json> sort_cull(Ctx ctx, std::string job_id) {
    const auto s = TRY(services(ctx.state));
    auto work = [env = s.env, job_id]() -> Result<json::Json> {
        const db::JobRow job = TRY(env.store->job(job_id));
        const auto destinations = TRY(env.store->destinations(job_id));
        env.cull->invalidate_now(job_id);
        const auto status = TRY(handoff::sync(env, destinations, job));
        if (status.needs_mirror) handoff::spawn_mirror(env, destinations, job);
        return handoff::to_json(status);
    };
    return with_originals(ctx.state, job_id, "Sort", std::move(work));
}

}  // namespace vedeve::app::commands
