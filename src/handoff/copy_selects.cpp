/*
 * Sorts first, then stores the request time, then starts the mirror, whose pass returns early for
 * a select-first job without that time.
 */
#include "handoff/copy_selects.hpp"

#include "db/store.hpp"
#include "handoff/mirror.hpp"
#include "handoff/sync.hpp"

namespace vedeve::handoff {

Result<HandoffStatus> copy_selects(const pipeline::Env& env, const std::vector<std::string>& destinations,
                                   const db::JobRow& job) {
    if (!job.select_first) return fail(kWholeCardCopied);
    const auto sorted = TRY(sync(env, destinations, job));
    switch (sorted.state) {
        case HandoffState::Off: return fail(kNoSelectsDrive);
        case HandoffState::Waiting: return fail(kCopyWaiting);
        case HandoffState::Sorted:
        case HandoffState::Sent: break;
    }
    // Checked before the update, so a refusal, also for a folder with 0 photos, leaves no request
    // stored.
    if (!sorted.selects || sorted.selects->photos == 0) return fail(kPickOne);
    {
        // The enclosing block gives the connection back before status and job use the store again.
        auto conn = env.store->lock();
        TRY(conn->execute("UPDATE jobs SET selects_copy_at = ? WHERE id = ? AND selects_copy_at IS NULL", db::now(),
                          job.id));
    }
    auto answer = TRY(status(env, destinations, job));
    const auto again = TRY(env.store->job(job.id));
    // Every request runs the mirror, whatever the status says: a running one does one more pass.
    spawn_mirror(env, destinations, again);
    return answer;
}

}  // namespace vedeve::handoff
