// Names for threads that their starter joins itself (the workers of one call), as
// util::spawn_thread names the long-lived ones, so every thread of the process shows under a name
// in `top -H`, a debugger and /proc. Safe from any thread.
#pragma once

#include <string_view>
#include <thread>

namespace vedeve::util {

// Gives `thread` the OS name of `label` (util::thread_name): at most 15 bytes.
void name_thread(std::thread& thread, std::string_view label);

}  // namespace vedeve::util
