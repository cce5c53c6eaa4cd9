// Waiting in tests without sleeping for a while: a call that must end within a limit (a stall or a
// time-out that fails with a message instead of hanging until the test runner kills it), and
// another thread seen in the wait it was meant to reach (a race a test sets up on purpose). Linux
// only: threads are read from /proc. Safe from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace vedeve::testkit {

// Runs `call` on a thread of its own and gives its result when it ends within `limit`. A call that
// has not ended by then is made to end by `unblock` (stop the fake it waits on) and gives none;
// the test fails with its own message.
template <class F>
std::optional<std::invoke_result_t<F&>> finishes_within(std::chrono::milliseconds limit, F call,
                                                        const std::function<void()>& unblock) {
    auto running = std::async(std::launch::async, std::move(call));
    if (running.wait_for(limit) == std::future_status::ready) return running.get();
    unblock();
    running.wait();
    return std::nullopt;
}

// What a thread is blocked in.
enum class Wait {
    Lock,         // a futex: a mutex or a condition variable
    TimedLock,    // a futex wait with a time-out (a condition variable's wait_for)
    UntimedLock,  // a futex wait without one
    Poll,         // poll or ppoll: a watch on descriptors
};

// The ids of the threads of process `pid` (0: this one) named `name` now.
std::vector<pid_t> threads_named(pid_t pid, const std::string& name);
// Whether thread `tid` of `pid` is blocked in such a wait now.
bool blocked_in(pid_t pid, pid_t tid, Wait wait);
// Waits up to `limit` until a thread of `pid` named `name` is blocked in such a wait.
bool wait_until_blocked(pid_t pid, const std::string& name, Wait wait,
                        std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace vedeve::testkit
