// Commands of review, cull and hand-off, and "model_status".
#include "app/commands/commands.hpp"
#include "app/state.hpp"
#include "models/manager.hpp"
#include "util/runtime.hpp"

namespace vedeve::app::commands {

namespace {

// The states of the similarity and judge models, read under the manager's lock on a blocking
// thread; a crash there answers "Model status crashed: …".
Result<json::Json> model_status(Ctx ctx) {
    auto rows = util::spawn_blocking("Model status", [models = ctx.state.models] { return models->status_rows(); })
                    .get();
    if (!rows) return Err(std::move(rows).error());
    return std::move(rows).value();
}

}  // namespace

void add_review_commands(CommandTable& t) {
    using S = std::string;
    using Id = std::int64_t;
    using Ids = std::vector<std::int64_t>;
    t.add(command<S>("review_items", Mode::Async, {"jobId"}, unbuilt));
    t.add(command<S, Id, std::uint8_t, float>("edit_photo", Mode::Async, {"jobId", "fileId", "rotate", "straighten"},
                                              unbuilt));
    t.add(command<S, Ids>("approve_photos", Mode::Async, {"jobId", "fileIds"}, unbuilt));
    t.add(command<S, Ids>("suggest_level", Mode::Async, {"jobId", "fileIds"}, unbuilt));
    t.add(command<>("cull_default", Mode::Sync, {}, unbuilt));
    t.add(command<bool>("set_cull_default", Mode::Sync, {"enabled"}, unbuilt));
    t.add(command<S>("cull_view", Mode::Async, {"jobId"}, unbuilt));
    t.add(command<S, Id, std::optional<S>>("set_cull_state", Mode::Async, {"jobId", "fileId", "state"}, unbuilt));
    t.add(command<S, Id, Id>("cull_large_preview", Mode::Async, {"jobId", "fileId", "edge"}, unbuilt));
    t.add(command<S, Id, std::uint8_t>("set_cull_rotate", Mode::Async, {"jobId", "fileId", "rotate"}, unbuilt));
    t.add(command<S>("cull_handoff", Mode::Async, {"jobId"}, unbuilt));
    t.add(command<S>("sort_cull", Mode::Async, {"jobId"}, unbuilt));
    t.add(command<S>("send_to_lightroom", Mode::Async, {"jobId"}, unbuilt));
    t.add(command<S>("copy_selects", Mode::Async, {"jobId"}, unbuilt));
    t.add(command<>("model_status", Mode::Async, {}, model_status));
}

}  // namespace vedeve::app::commands
