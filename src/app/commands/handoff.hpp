// The bodies of the hand-off commands: the cull default of the new-job form ("cull_default",
// "set_cull_default"), the Lightroom hand-off ("send_to_lightroom", followed by the originals
// step) and the selects copy of a select-first job ("copy_selects", no originals step).
#pragma once

#include <string>

#include "app/command.hpp"

namespace vedeve::app::commands {

// True only when the stored setting is exactly "on"; false also when it cannot be read.
Result<json::Json> cull_default(Ctx ctx);
// Stores "on" or "off" (the row is always written); answers null.
Result<json::Json> set_cull_default(Ctx ctx, bool enabled);
Result<json::Json> send_to_lightroom(Ctx ctx, std::string job_id);
Result<json::Json> copy_selects(Ctx ctx, std::string job_id);

}  // namespace vedeve::app::commands
