// The resume of selects copies at start-up: for every culled job (newest first) that is not
// running, paused or queued and whose first lagging "selects" destination disagrees with the cull
// decision, the job's working copy is sorted again and its mirror restarted, one job at a time on
// the blocking pool. Every failure is dropped; it reports nothing of its own. Called once, by the
// launch task that waits 3 s after setup; blocking.
#pragma once

#include <filesystem>
#include <memory>

namespace vedeve::db {
class Store;
}
namespace vedeve::cull {
class Cull;
}

namespace vedeve::handoff {

class Mirror;

void selects_resume(std::shared_ptr<db::Store> store, std::shared_ptr<cull::Cull> cull, std::filesystem::path previews,
                    std::shared_ptr<Mirror> mirror);

}  // namespace vedeve::handoff
