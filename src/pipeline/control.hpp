// pipeline::Control: the control of one running job, shared (through a shared_ptr) by its runner,
// its passes, every worker and the job commands. Flags and byte counters are atomics read and
// written without a lock; every waiting operation arms its wait before it reads the flags, so a
// wake-up that races with the check is never lost. Safe from any number of threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cloud/pace.hpp"
#include "db/records.hpp"
#include "pipeline/channel.hpp"
#include "util/sync.hpp"

namespace vedeve::pipeline {

using FileId = std::int64_t;

// The two plan settings that a retry may bring, for the store's plan application.
struct Plan {
    bool raw = false;
    db::VideoPlan videos = db::VideoPlan::Off;
};

// What the retry command asks of a running job's runner.
struct NextPass {
    bool retry = false;      // run one more pass after the current one
    bool finishing = false;  // no further pass follows; the retry command refuses from here on
    std::optional<Plan> plan;
};

class Control final : public cloud::Pace {
public:
    // One copied-byte counter per destination index; the running flag starts set.
    explicit Control(std::size_t destinations);
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // The bytes written to destination `idx` so far; a spare counter beyond the last destination.
    std::atomic<std::uint64_t>& copied(std::size_t idx);
    std::size_t destination_count() const { return copied_.size(); }
    std::atomic<std::uint64_t> uploaded{0};

    std::atomic<bool> paused{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> running{true};
    std::atomic<bool> offline{false};

    // Flag changes that waiting workers must see: the flag first, then the wake-up.
    void pause() { paused = true; }
    void resume();
    void stop();

    // Wakes every task waiting in checkpoint, sleep or the review wait at this moment; nothing is
    // kept for tasks that start waiting later.
    void wake();
    // Photos were approved in review: wakes the review wait of the running pass.
    void approve();

    // Waits while paused; false once stopped (stop wins over pause).
    bool checkpoint() override;
    // Waits `period`, or until woken; returns at once when stopped.
    void sleep(util::Clock::duration period) override;

    // A wait that wake() and approve() both end: arm it, check, then wait on the ticket.
    util::Notify::Ticket arm_wake_or_approval() const { return any_.prepare(); }
    void wait_wake_or_approval(util::Notify::Ticket ticket) { any_.wait(ticket); }

    // The running pass's upload sender in review mode, so that approvals reach its upload queue.
    util::Guarded<std::optional<Sender<FileId>>> review{"review"};
    util::Guarded<NextPass> next_pass{"next pass"};

private:
    std::vector<std::atomic<std::uint64_t>> copied_;
    std::atomic<std::uint64_t> spare_{0};
    util::Notify wake_;
    util::Notify any_;
};

}  // namespace vedeve::pipeline
