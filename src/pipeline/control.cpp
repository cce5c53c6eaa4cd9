/*
 * Blocks and wakes a job's workers through two notifiers: wake() signals both, approve() only the
 * second, so an approval never ends a checkpoint or sleep.
 */
#include "pipeline/control.hpp"

namespace vedeve::pipeline {

Control::Control(std::size_t destinations) : copied_(destinations) {}

std::atomic<std::uint64_t>& Control::copied(std::size_t idx) {
    return idx < copied_.size() ? copied_[idx] : spare_;
}

void Control::resume() {
    paused = false;
    wake();
}

void Control::stop() {
    stopped = true;
    wake();
}

void Control::wake() {
    wake_.notify_waiters();
    any_.notify_waiters();
}

void Control::approve() { any_.notify_waiters(); }

bool Control::checkpoint() {
    for (;;) {
        auto ticket = wake_.prepare();
        if (stopped) return false;
        if (!paused) return true;
        // Being woken proves nothing, so the loop re-arms and reads both flags again.
        wake_.wait(ticket);
    }
}

void Control::sleep(util::Clock::duration period) {
    auto ticket = wake_.prepare();
    if (stopped) return;
    // Not repeated after an early wake-up, so a caller needing the full period must measure it, as
    // TaskPace does.
    wake_.wait(ticket, period);
}

}  // namespace vedeve::pipeline
