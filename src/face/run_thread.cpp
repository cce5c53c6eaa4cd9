#include "face/run_thread.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace vedeve::face {

namespace {

std::atomic<int> g_running{0};

}  // namespace

ThreadSlot::~ThreadSlot() {
    if (held_) g_running.fetch_sub(1);
}

int face_thread_cap() {
    static const int cap = [] {
        long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        return static_cast<int>(std::max<long>(8, online > 0 ? 4 * online : 0));
    }();
    return cap;
}

int face_threads_running() { return g_running.load(); }

std::optional<ThreadSlot> reserve_face_thread() {
    if (g_running.fetch_add(1) >= face_thread_cap()) {
        g_running.fetch_sub(1);
        return std::nullopt;
    }
    return ThreadSlot();
}

bool start_face_thread(ThreadSlot slot, std::function<void()> work) {
    try {
        std::thread([slot = std::move(slot), work = std::move(work)]() mutable {
            try {
                work();
            } catch (...) {
                // A failed run answers nothing; its caller's wait ends when `work` is destroyed.
            }
            work = nullptr;
            // The slot goes with the thread's last step.
        }).detach();
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace vedeve::face
