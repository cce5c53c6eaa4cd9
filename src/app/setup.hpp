// The setup hook: runs once when the host is ready, before any command is served. In a fixed
// order it derives the application folders, creates the data folder, opens the job store, marks
// interrupted jobs "stopped", builds every other component (in its reduced mode where it cannot
// start or is not part of this build), registers AppState, and then starts the launch tasks and
// the followers of videos still processing. Only the folder, store and interrupted-job steps are
// fatal; every other step tolerates failure. Call once, from the host's start-up thread.
#pragma once

#include "app/app.hpp"
#include "error/error.hpp"
#include "util/result.hpp"

namespace vedeve::app {

// The bundle identifier that names the application's folders.
inline constexpr const char* kIdentifier = "com.vuskfolio.vedeve";

// ${XDG_DATA_HOME:-~/.local/share}/com.vuskfolio.vedeve and the same below XDG_CACHE_HOME or
// ~/.cache; a relative XDG value is ignored, as the XDG rules say. Creates nothing.
Result<Folders> resolve_folders();

Result<void> setup(const AppHandle& app);

// What the process does before it ends (the hosts call it before _exit or a restart).
void exit_handling(const AppHandle& app);

}  // namespace vedeve::app
