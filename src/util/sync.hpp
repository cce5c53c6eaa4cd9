// Synchronisation primitives shared by every long loop and worker:
// - Notify: wakes the threads waiting now; a waiter arms its wait (prepare) before it reads the
//   state it waits on, so a wake-up between the read and the wait is never missed. notify_one
//   keeps one permit for a later wait only when no waiter took its wake-up.
// - Semaphore: counting permits with an RAII holder.
// - FifoMutex: a mutex taken in arrival order.
// - ClosableQueue<T>: many producers and consumers; pop returns nothing once closed and drained;
//   pop_for waits a bounded time.
// - Guarded<T>: a labelled lock that marks itself poisoned when an exception unwinds through a
//   holder; the next holder aborts the process with the label ("store mutex poisoned").
// All are safe to use from any number of threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace vedeve::util {

using Clock = std::chrono::steady_clock;

class Notify {
public:
    using Ticket = std::uint64_t;

    // Arms a wait: call before reading the state, then wait(ticket, ...).
    Ticket prepare() const {
        std::lock_guard lk(m_);
        return generation_;
    }
    // Waits until a notification after `ticket` (or a stored permit), or the time-out.
    // Returns true when woken, false on time-out.
    bool wait(Ticket ticket, std::optional<Clock::duration> timeout = std::nullopt) {
        std::unique_lock lk(m_);
        auto woken = [&] { return generation_ != ticket || permit_; };
        ++waiting_;
        bool ok = timeout ? cv_.wait_for(lk, *timeout, woken) : (cv_.wait(lk, woken), true);
        --waiting_;
        // A permit was left by a notify_one that found nobody blocked; this wait, armed before it
        // or after, is the one it was meant for, so the next wait must not see it again.
        if (ok) permit_ = false;
        return ok;
    }
    // Wakes every current waiter.
    void notify_waiters() {
        {
            std::lock_guard lk(m_);
            ++generation_;
        }
        cv_.notify_all();
    }
    // Wakes the waiters, or, when none waits, leaves one permit for the next wait. A permit is
    // kept only when no waiter took the wake-up, so one notify never wakes two waits in turn.
    void notify_one() {
        {
            std::lock_guard lk(m_);
            ++generation_;
            if (waiting_ == 0) permit_ = true;
        }
        cv_.notify_all();
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    Ticket generation_ = 0;
    bool permit_ = false;
    std::size_t waiting_ = 0;  // threads blocked in wait
};

// Sleeps for `period` or until `notify` fires; true when woken early.
inline bool sleep_or_wake(Notify& notify, Clock::duration period) {
    return notify.wait(notify.prepare(), period);
}

class Semaphore {
public:
    explicit Semaphore(std::size_t permits) : permits_(permits) {}
    void acquire() {
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return permits_ > 0; });
        --permits_;
    }
    bool try_acquire() {
        std::lock_guard lk(m_);
        if (permits_ == 0) return false;
        --permits_;
        return true;
    }
    void release(std::size_t n = 1) {
        {
            std::lock_guard lk(m_);
            permits_ += n;
        }
        cv_.notify_all();
    }
    std::size_t available() const {
        std::lock_guard lk(m_);
        return permits_;
    }

    class Permit {
    public:
        explicit Permit(Semaphore& s) : s_(&s) { s.acquire(); }
        ~Permit() {
            if (s_) s_->release();
        }
        Permit(Permit&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;

    private:
        Semaphore* s_;
    };

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::size_t permits_;
};

// A mutex that hands itself over in the order its lockers arrived (a ticket lock), where a plain
// mutex lets any waiter win. BasicLockable, so std::unique_lock holds it.
class FifoMutex {
public:
    void lock() {
        std::unique_lock lk(m_);
        const std::uint64_t ticket = next_++;
        cv_.wait(lk, [&] { return serving_ == ticket; });
    }
    void unlock() {
        {
            std::lock_guard lk(m_);
            ++serving_;
        }
        cv_.notify_all();
    }
    // The holder and the waiters: how many lock calls have not yet been followed by an unlock.
    std::uint64_t taken() const {
        std::lock_guard lk(m_);
        return next_ - serving_;
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
};

// Why a timed pop of a ClosableQueue brought no item.
enum class PopEnd { TimedOut, Closed };

template <class T>
class ClosableQueue {
public:
    // False when the queue is closed (the item is dropped).
    bool push(T item) {
        {
            std::lock_guard lk(m_);
            if (closed_) return false;
            items_.push_back(std::move(item));
        }
        cv_.notify_one();
        return true;
    }
    // Blocks for the next item; nothing once closed and empty.
    std::optional<T> pop() {
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }
    // Waits up to `timeout` for the next item: the item, or why there is none (the wait ran out,
    // or the queue is closed and empty).
    Result<T, PopEnd> pop_for(Clock::duration timeout) {
        std::unique_lock lk(m_);
        if (!cv_.wait_for(lk, timeout, [&] { return closed_ || !items_.empty(); })) return Err(PopEnd::TimedOut);
        if (items_.empty()) return Err(PopEnd::Closed);
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }
    std::optional<T> try_pop() {
        std::lock_guard lk(m_);
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }
    void close() {
        {
            std::lock_guard lk(m_);
            closed_ = true;
        }
        cv_.notify_all();
    }
    bool closed() const {
        std::lock_guard lk(m_);
        return closed_;
    }
    std::size_t size() const {
        std::lock_guard lk(m_);
        return items_.size();
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<T> items_;
    bool closed_ = false;
};

template <class T>
class Guarded {
public:
    template <class... A>
    explicit Guarded(std::string label, A&&... args) : label_(std::move(label)), value_(std::forward<A>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    class Lock {
    public:
        explicit Lock(Guarded& g) : g_(g), lk_(g.m_), exceptions_(std::uncaught_exceptions()) {
            if (g_.poisoned_) {
                std::fprintf(stderr, "%s\n", g_.label_.c_str());
                std::fflush(stderr);
                std::abort();
            }
        }
        ~Lock() {
            if (std::uncaught_exceptions() > exceptions_) g_.poisoned_ = true;
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        T& operator*() { return g_.value_; }
        T* operator->() { return &g_.value_; }

    private:
        Guarded& g_;
        std::unique_lock<std::mutex> lk_;
        int exceptions_;
    };

    Lock lock() { return Lock(*this); }
    const std::string& label() const { return label_; }

private:
    std::string label_;
    std::mutex m_;
    bool poisoned_ = false;
    T value_;
};

}  // namespace vedeve::util
