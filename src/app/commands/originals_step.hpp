// The originals step shared by the hand-off commands that can change which photos are selects
// ("send_to_lightroom", "set_cull_state", "cull_handoff", "sort_cull"): once the command's
// blocking work has ended, with a result or with an error but never after a crash, the job is
// read again and handed to `app::spawn_originals`, which starts the job's RAW-originals upload
// when it has one and leaves every other job alone. The step never changes the answer, and a
// failed read of the job is ignored.
//
// A body wraps its blocking work:
//
//   Result<json::Json> sort_cull(Ctx ctx, std::string job_id) {
//       return with_originals(ctx.state, job_id, "Sort", [=]() -> Result<json::Json> { ... });
//   }
//
// answers the work's result, its error, or "Sort crashed: {}" (and then no originals step).
// Call it from a command's task, never from the dispatcher's thread: it waits for the work.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "db/records.hpp"
#include "util/runtime.hpp"

namespace vedeve::app {
struct AppState;
}

namespace vedeve::app::commands {

// Reads the job again and hands it to the originals spawner; a failed read does nothing.
void originals_step(AppState& state, const std::string& job_id);

// Runs `work` (a callable answering Result<T>) on the blocking pool under the crash wrapper
// `label`, waits for it, then runs `originals_step` unless the work crashed. Answers what the
// work answered, or "{label} crashed: {}".
template <class F>
auto with_originals(AppState& state, const std::string& job_id, std::string label, F work) {
    // Set only when the work returned, so a crash (an exception caught by the wrapper) is told
    // apart from an error the work answered itself.
    auto returned = std::make_shared<std::atomic<bool>>(false);
    auto answer = util::spawn_blocking(std::move(label), [returned, work = std::move(work)]() mutable {
                      auto result = work();
                      returned->store(true);
                      return result;
                  }).get();
    if (returned->load()) originals_step(state, job_id);
    return answer;
}

// What the originals step hands the job to. Tests replace it to record the calls; an empty
// function puts `app::spawn_originals` back.
using OriginalsSpawn = std::function<void(AppState& state, const db::JobRow& job)>;
void set_originals_spawn(OriginalsSpawn spawn);

}  // namespace vedeve::app::commands
