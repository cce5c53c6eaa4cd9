// The command bodies, one file per subsystem; each file adds its commands to the table. A body of
// a subsystem not built yet decodes its arguments like the finished one will and then answers
// "This isn't available in this build yet." (never a made-up success).
#pragma once

#include "app/dispatcher.hpp"

namespace vedeve::app::commands {

void add_account_commands(CommandTable& table);
void add_sources_commands(CommandTable& table);
void add_review_commands(CommandTable& table);
void add_cloud_commands(CommandTable& table);
void add_jobs_commands(CommandTable& table);
void add_app_commands(CommandTable& table);
void add_search_commands(CommandTable& table);
void add_plugin_commands(CommandTable& table);

// The body of a command whose subsystem is not part of this build yet.
inline constexpr auto unbuilt = [](Ctx, auto&&...) -> Result<json::Json> { return not_built(); };

}  // namespace vedeve::app::commands
