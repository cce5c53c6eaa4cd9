// The launch tasks of setup: the background work that starts once AppState is registered, in a
// fixed order. Each runs on a thread of its own, because they wait seconds, loop for the life of
// the process or block on the store, and is never joined; a crash ends only that task. Tasks of
// subsystems that are not part of this build end at once (see each task's own module).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"

namespace vedeve::app {

struct LaunchTask {
    std::string name;  // the thread's label, also its crash text
    std::function<void()> body;
};

// The tasks in their start order: the fetch of the similarity model, then of the judge model, the
// cull scorer, the resume of selects copies (after 3 s), the resume of RAW-originals uploads
// (after 4 s), the judge worker, the cull-progress emitter and, when photo search opened, its
// catch-up with every culled job's Selects.
std::vector<LaunchTask> launch_tasks(const AppHandle& app, const std::shared_ptr<AppState>& state);

// Starts each task in order and returns at once. A task whose thread cannot start is reported on
// standard error ("Couldn't start {name}: …") and the next one still starts.
void start_launch_tasks(std::vector<LaunchTask> tasks);

}  // namespace vedeve::app
