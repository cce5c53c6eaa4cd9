#include "face/run_thread.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "util/named_thread.hpp"
#include "util/runtime.hpp"

namespace vedeve::face {

namespace {

std::atomic<int> g_running{0};
std::atomic<std::uint64_t> g_crashes{0};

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

std::uint64_t face_thread_crashes() { return g_crashes.load(); }

bool start_face_thread(ThreadSlot slot, std::function<void()> work) {
    try {
        std::thread thread([slot = std::move(slot), work = std::move(work)]() mutable {
            // A crashed run answers nothing (its caller's wait ends when `work` is destroyed); the
            // crash is reported with its cause.
            if (auto ran = util::guard_crash("Face analysis", work); !ran) {
                const auto crashes = g_crashes.fetch_add(1) + 1;
                std::fprintf(stderr, "%s (%llu crashed so far)\n", ran.error().display().c_str(),
                             static_cast<unsigned long long>(crashes));
                std::fflush(stderr);
            }
            work = nullptr;
            // The slot goes with the thread's last step.
        });
        util::name_thread(thread, "face-run");
        thread.detach();
    } catch (...) {
        // The system could not start a thread: the caller hears it.
        return false;
    }
    return true;
}

}  // namespace vedeve::face
