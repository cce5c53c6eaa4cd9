// The runtime: a fixed task pool for command bodies and short tasks, an elastic blocking pool
// (cap 64) for file, database, image and model work, detached long-lived threads for loops, the
// crash wrapper that turns any exception into "{label} crashed: {what}", a task group that yields
// results in completion order, and the time scale of fixed periods. Everything here is safe to
// call from any thread. Threads are never joined: the process ends with _exit.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "error/error.hpp"
#include "util/result.hpp"
#include "util/sync.hpp"

namespace vedeve::util {

// The text a crashed body becomes: "{label} crashed: {what}".
std::string crash_text(const std::string& label, std::exception_ptr e);

// Runs `body`; an exception becomes Msg("{label} crashed: …"). `body` returns Result<T> or T.
template <class F>
auto guard_crash(const std::string& label, F&& body) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        using Out = Result<void>;
        try {
            body();
            return Out{};
        } catch (...) {
            return Out(Err(error::msg(crash_text(label, std::current_exception()))));
        }
    } else if constexpr (requires { typename R::error_type; }) {
        try {
            return R(body());
        } catch (...) {
            return R(Err(error::msg(crash_text(label, std::current_exception()))));
        }
    } else {
        using Out = Result<R>;
        try {
            return Out(body());
        } catch (...) {
            return Out(Err(error::msg(crash_text(label, std::current_exception()))));
        }
    }
}

class ThreadPool {
public:
    // `min` threads always run; up to `max` are started when every thread is busy; threads above
    // `min` leave after `idle` without work.
    ThreadPool(std::string name, std::size_t min, std::size_t max, std::chrono::milliseconds idle);
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    void post(std::function<void()> job);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The fixed pool for async command bodies and short tasks.
ThreadPool& task_pool();
// The elastic pool for blocking work.
ThreadPool& blocking_pool();

// Runs `body` on the blocking pool under the crash wrapper; the future yields its Result.
template <class F>
auto spawn_blocking(std::string label, F body) {
    using Out = decltype(guard_crash(label, body));
    auto promise = std::make_shared<std::promise<Out>>();
    auto fut = promise->get_future();
    blocking_pool().post([promise, label = std::move(label), body = std::move(body)]() mutable {
        promise->set_value(guard_crash(label, body));
    });
    return fut;
}

// Runs a blocking body on the blocking pool and waits for its Result. A body that throws answers
// the failure's own text with no prefix, for commands that show it to the user as it stands.
template <class T, class F>
Result<T> run_blocking(const char* label, F body) {
    auto caught = [body = std::move(body)]() mutable -> Result<T> {
        try {
            return body();
        } catch (const std::exception& e) {
            return Err(error::msg(e.what()));
        } catch (...) {
            return Err(error::msg("unknown failure"));
        }
    };
    return spawn_blocking(label, std::move(caught)).get();
}

// Starts a long-lived thread (a loop, a watcher) with the crash wrapper; detached. The OS thread
// is named after `label` (its first 15 bytes, the most Linux keeps), so it shows in `top -H` and
// in a debugger. A crash is written to standard error as "{label} crashed: …". A thread that
// cannot be started (the system is out of threads or memory) is an error, never an exception.
Result<void> spawn_thread(std::string label, std::function<void()> body);

// The OS thread name of `label`: at most 15 bytes, never cut inside a UTF-8 sequence.
std::string thread_name(std::string_view label);

// The seam that starts a thread. Tests replace it to fail a start or to see which threads start
// in which order; the previous starter is returned so it can be put back (none: the default).
using ThreadStarter = std::function<void(const std::string& label, std::function<void()> run)>;
ThreadStarter set_thread_starter(ThreadStarter starter);
// The default starter: starts and detaches a std::thread running `run`; throws
// std::system_error when the system cannot start one.
void start_detached_thread(const std::string& label, std::function<void()> run);

// Results of many blocking tasks in the order they finish.
template <class T>
class TaskGroup {
public:
    TaskGroup() : queue_(std::make_shared<ClosableQueue<Result<T>>>()) {}
    template <class F>
    void spawn(std::string label, F body) {
        ++pending_;
        auto q = queue_;
        blocking_pool().post([q, label = std::move(label), body = std::move(body)]() mutable {
            q->push(guard_crash(label, body));
        });
    }
    // The next finished result, or nothing when every spawned task has been collected.
    std::optional<Result<T>> next() {
        if (pending_ == 0) return std::nullopt;
        --pending_;
        return queue_->pop();
    }
    std::size_t pending() const { return pending_; }

private:
    std::shared_ptr<ClosableQueue<Result<T>>> queue_;
    std::size_t pending_ = 0;
};

// The divisor of every fixed period of one second or more (1 in the shipped program; the test
// host may set it). scaled(15s) is 150 ms under a scale of 100.
void set_time_scale(unsigned divisor);
unsigned time_scale();
Clock::duration scaled(Clock::duration period);

}  // namespace vedeve::util
