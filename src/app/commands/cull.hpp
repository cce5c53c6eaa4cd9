// The bodies of the cull screen's commands: the cull view, a photo's decision and rotation, its
// large preview, and the hand-off check and sort of a job's working copy. Each runs its work on
// one task of the blocking pool and waits for it there; a crash there answers the command's own
// crash text ("Cull view crashed: …" and so on). "set_cull_state", "cull_handoff" and "sort_cull"
// end with the originals step (originals_step.hpp) unless their work crashed. Registered by
// `add_review_commands`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/command.hpp"
#include "cull_pick/pick.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vedeve::app::commands {

// The job's `cull::CullView`.
Result<json::Json> cull_view(Ctx ctx, std::string job_id);
// Stores the user's decision for one photo (none gives the photo back to the AI's proposal),
// sorts the working copy again when it is already sorted, and answers the new cull view.
Result<json::Json> set_cull_state(Ctx ctx, std::string job_id, std::int64_t file_id,
                                  std::optional<cull_pick::CullState> state);
// Stores a photo's quarter turns (modulo 4), sorts again when sorted, answers the new cull view.
Result<json::Json> set_cull_rotate(Ctx ctx, std::string job_id, std::int64_t file_id, std::uint8_t rotate);
// The path of the photo's large preview at `edge` (clamped to 320–5120), as text.
Result<json::Json> cull_large_preview(Ctx ctx, std::string job_id, std::int64_t file_id, std::uint32_t edge);
// The job's hand-off status; starts the background sort ("waiting") when sorting is due and
// none runs for the job, and the selects mirror when it is due.
Result<json::Json> cull_handoff(Ctx ctx, std::string job_id);
// Sorts the job's working copy now and answers the status after the sort.
Result<json::Json> sort_cull(Ctx ctx, std::string job_id);

}  // namespace vedeve::app::commands
