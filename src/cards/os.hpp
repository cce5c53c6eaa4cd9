// The card watcher's watch on the removable-media roots. The mount table is the primary signal:
// mounting on an existing folder changes nothing in the root's entries. inotify on every root that
// exists adds the entries created, deleted and moved in or out (a volume folder made, removed or
// renamed). A root that appears later (/media/$USER often appears only at the first mount) is
// watched from the next mount-table change on. Runs on one thread of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "platform/volumes.hpp"

namespace vedeve::cards::os {

struct Sources {
    // The mount table's change signal; the watch closes it when it ends.
    std::optional<platform::MountSignal> mount;
    // The removable-media roots, read again after every mount-table change.
    std::function<std::vector<std::filesystem::path>()> roots;
};

// Calls `changed` once for every wake-up that brought changes. Returns only when neither the mount
// table nor any root can be watched any more, or when a wait fails other than by EINTR.
void watch(Sources sources, const std::function<void()>& changed);

}  // namespace vedeve::cards::os
