/*
 * Runs queued jobs on pools of detached threads and starts separate long-lived threads, writing an
 * exception that escapes a job or body to standard error. A ThreadPool and its workers share one
 * State: post queues a job under the mutex and may add a worker, and workers take jobs from the
 * front and run them unlocked. spawn_thread bypasses the pools and goes through a replaceable
 * starter kept under its own lock.
 */
#include "util/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <thread>
#include <utility>

#include "util/named_thread.hpp"

namespace vedeve::util {

std::string crash_text(const std::string& label, std::exception_ptr e) {
    try {
        // Rethrowing a null exception_ptr is undefined, so null skips to the "unknown exception"
        // text.
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return label + " crashed: " + ex.what();
    } catch (...) {
    }
    return label + " crashed: unknown exception";
}

// `m` guards the queue and both counters; the name and limits stay fixed once the constructor
// returns, so workers read the name unlocked. `threads` includes workers still starting.
struct ThreadPool::State {
    std::string name;
    std::size_t min, max;
    std::chrono::milliseconds idle;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    std::size_t threads = 0;
    std::size_t idle_threads = 0;
};

namespace {

// Starts a pool thread, named after its pool as every long-lived thread is named after its label.
void start_worker(const std::shared_ptr<ThreadPool::State>& s);

void worker(std::shared_ptr<ThreadPool::State> s) {
    std::unique_lock lk(s->m);
    for (;;) {
        if (s->jobs.empty()) {
            ++s->idle_threads;
            bool got = s->cv.wait_for(lk, s->idle, [&] { return !s->jobs.empty(); });
            --s->idle_threads;
            // The count is checked and lowered under one lock, so workers timing out together
            // cannot take the pool below `min`; those kept wait again.
            if (!got && s->threads > s->min) {
                --s->threads;
                return;
            }
            if (!got) continue;
        }
        auto job = std::move(s->jobs.front());
        s->jobs.pop_front();
        // Running unlocked lets other workers take jobs and lets this job post to its own pool.
        lk.unlock();
        try {
            job();
        } catch (...) {
            std::fprintf(stderr, "%s\n", crash_text(s->name, std::current_exception()).c_str());
        }
        lk.lock();
    }
}

void start_worker(const std::shared_ptr<ThreadPool::State>& s) {
    std::thread t(worker, s);
    name_thread(t, s->name);
    t.detach();
}

std::atomic<unsigned> g_time_scale{1};

}  // namespace

ThreadPool::ThreadPool(std::string name, std::size_t min, std::size_t max, std::chrono::milliseconds idle)
    : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->min = min;
    state_->max = max < min ? min : max;
    state_->idle = idle;
    std::lock_guard lk(state_->m);
    for (std::size_t i = 0; i < min; ++i) {
        ++state_->threads;
        start_worker(state_);
    }
}

void ThreadPool::post(std::function<void()> job) {
    std::lock_guard lk(state_->m);
    state_->jobs.push_back(std::move(job));
    // Idle workers are weighed against the whole queue, because a notified worker counts as idle
    // until it wakes: with one idle and two jobs queued, 1 < 2 starts another.
    if (state_->idle_threads < state_->jobs.size() && state_->threads < state_->max) {
        ++state_->threads;
        start_worker(state_);
    }
    state_->cv.notify_one();
}

// hardware_concurrency may return 0, hence the floor of 4; equal limits keep the size constant.
ThreadPool& task_pool() {
    // Never destroyed: threads are not joined at exit.
    static auto* pool = new ThreadPool("Task", std::max(4u, std::thread::hardware_concurrency()),
                                       std::max(4u, std::thread::hardware_concurrency()), std::chrono::seconds(10));
    return *pool;
}

// Starts no thread until the first post; with 64 busy, further jobs wait in the queue.
ThreadPool& blocking_pool() {
    static auto* pool = new ThreadPool("Blocking task", 0, 64, std::chrono::seconds(10));
    return *pool;
}

std::string thread_name(std::string_view label) {
    std::size_t end = std::min<std::size_t>(label.size(), 15);
    // Back off to the start of a UTF-8 sequence that the cut would split.
    if (end < label.size())
        while (end > 0 && (static_cast<unsigned char>(label[end]) & 0xC0) == 0x80) --end;
    return std::string(label.substr(0, end));
}

void name_thread(std::thread& thread, std::string_view label) {
    pthread_setname_np(thread.native_handle(), thread_name(label).c_str());
}

// Named from here as well as by the thread itself: once the spawn has returned, the thread shows
// under its name for as long as it runs.
void start_detached_thread(const std::string& label, std::function<void()> run) {
    std::thread t(std::move(run));
    name_thread(t, label);
    t.detach();
}

namespace {

struct StarterSlot {
    std::mutex m;
    ThreadStarter starter = start_detached_thread;
};

// Made on first use and never destroyed: threads may start at any time, up to the very end.
StarterSlot& starter_slot() {
    static auto* slot = new StarterSlot;
    return *slot;
}

// Returns a copy, so the starter runs without the slot's lock.
ThreadStarter current_starter() {
    std::lock_guard lk(starter_slot().m);
    return starter_slot().starter;
}

}  // namespace

ThreadStarter set_thread_starter(ThreadStarter starter) {
    std::lock_guard lk(starter_slot().m);
    return std::exchange(starter_slot().starter, starter ? std::move(starter) : ThreadStarter(start_detached_thread));
}

Result<void> spawn_thread(std::string label, std::function<void()> body) {
    // Copies `label`, which the starter call and the error text still need.
    auto run = [label, body = std::move(body)] {
        pthread_setname_np(pthread_self(), thread_name(label).c_str());
        auto r = guard_crash(label, body);
        if (!r) std::fprintf(stderr, "%s\n", r.error().display().c_str());
    };
    try {
        current_starter()(label, std::move(run));
    } catch (const std::exception& e) {
        return fail("Couldn't start " + label + ": " + e.what());
    }
    return {};
}

// Zero becomes 1 because scaled() divides by this value.
void set_time_scale(unsigned divisor) { g_time_scale = divisor == 0 ? 1 : divisor; }
unsigned time_scale() { return g_time_scale.load(); }
Clock::duration scaled(Clock::duration period) { return period / static_cast<int>(time_scale()); }

}  // namespace vedeve::util
