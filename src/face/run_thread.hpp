// How a face run waits for work that may hang: the work runs on a detached thread of its own and
// answers once through a one-shot channel; the caller waits on the channel until a deadline.
// A thread that ends without answering ends the wait at once; an answer after the caller stopped
// waiting is dropped. Threads are never joined or cancelled, so a process-wide cap bounds how
// many may still run: at the cap a run starts nothing and gets no answer at once, as after a
// missed deadline, instead of piling up threads (each holding a copy of its photo) until the
// process dies.
// Thread-safe: any number of runs may start and wait at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vedeve::face {

using Deadline = std::chrono::steady_clock::time_point;

template <class T>
class OneShot {
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::optional<T> value;
        bool closed = false;  // the sender is gone
    };

public:
    // The sending end: one answer at most; dropping it unanswered ends the receiver's wait.
    class Sender {
    public:
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Sender(Sender&& other) noexcept = default;
        Sender& operator=(Sender&&) = delete;
        Sender(const Sender&) = delete;
        ~Sender() { close(); }
        void send(T value) {
            if (!state_) return;
            {
                std::lock_guard lock(state_->m);
                state_->value = std::move(value);
            }
            close();
        }

    private:
        void close() {
            if (!state_) return;
            {
                std::lock_guard lock(state_->m);
                state_->closed = true;
            }
            state_->cv.notify_all();
            state_.reset();
        }
        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        // The answer if it comes before `deadline`; none once the deadline passes or the sender is
        // gone without answering.
        std::optional<T> wait_until(Deadline deadline) {
            std::unique_lock lock(state_->m);
            state_->cv.wait_until(lock, deadline, [&] { return state_->closed; });
            if (!state_->value) return std::nullopt;
            return std::move(*state_->value);
        }

    private:
        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }
};

// A place among the face threads, taken before a run makes its work (and copies its photo).
// Dropping it unused gives the place back.
class ThreadSlot {
public:
    ThreadSlot(ThreadSlot&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    ThreadSlot& operator=(ThreadSlot&&) = delete;
    ThreadSlot(const ThreadSlot&) = delete;
    ~ThreadSlot();

private:
    friend std::optional<ThreadSlot> reserve_face_thread();
    friend bool start_face_thread(ThreadSlot slot, std::function<void()> work);
    ThreadSlot() = default;
    bool held_ = true;
};

// A slot, or none when the cap of face threads still running is reached.
std::optional<ThreadSlot> reserve_face_thread();

// Starts `work` on a new detached thread in `slot`, which it keeps until `work` returns. False
// when the system cannot start a thread: the work is then dropped unrun, with everything it holds.
// An exception out of `work` ends its thread: it is written to standard error with its cause and
// counted. Whatever `work` holds (a channel's sending end, a copy of the photo) is released as
// soon as it returns. The thread is named "face-run".
bool start_face_thread(ThreadSlot slot, std::function<void()> work);
// The face runs that crashed since the process started.
std::uint64_t face_thread_crashes();

// The same for work that can only be moved (it holds a sending end).
template <class Work>
bool start_face_thread_moving(ThreadSlot slot, Work work) {
    auto held = std::make_shared<Work>(std::move(work));
    return start_face_thread(std::move(slot), [held]() mutable { (*held)(); });
}

// The cap: four threads per online processor, at least 8.
int face_thread_cap();
// Face threads started and not yet ended; for tests.
int face_threads_running();

}  // namespace vedeve::face
