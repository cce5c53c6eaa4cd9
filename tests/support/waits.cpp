/*
 * Finds a thread by its name under /proc and reads there which system call it sits in, so that a
 * test can wait for another thread to reach its wait. wait_until_blocked joins the two lookups and
 * repeats them every 2 ms until a thread matches or the limit passes. Nothing is kept between
 * looks, so a true answer holds for the moment of reading only.
 */
#include "support/waits.hpp"

#include <sys/syscall.h>

#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

namespace vedeve::testkit {
namespace {

std::filesystem::path tasks_of(pid_t pid) {
    return std::filesystem::path("/proc") / (pid == 0 ? std::string("self") : std::to_string(pid)) / "task";
}

}  // namespace

std::vector<pid_t> threads_named(pid_t pid, const std::string& name) {
    std::vector<pid_t> out;
    std::error_code ec;
    // The error-code forms make a process that has gone give an empty list instead of an
    // exception.
    for (std::filesystem::directory_iterator it(tasks_of(pid), ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream comm(it->path() / "comm");
        std::string line;
        // The kernel keeps at most 15 characters of a thread's name, so a longer `name` matches
        // nothing.
        if (std::getline(comm, line) && line == name) out.push_back(static_cast<pid_t>(std::stol(it->path().filename())));
    }
    return out;
}

bool blocked_in(pid_t pid, pid_t tid, Wait wait) {
    // "syscall" holds the number of the call the thread is blocked in, then its arguments in hex;
    // a futex wait's fourth argument is its time-out (0: none).
    std::ifstream call(tasks_of(pid) / std::to_string(tid) / "syscall");
    long number = -1;
    std::string address, op, value, timeout;
    // A thread that is running shows a word here instead of a number, so the read fails and it
    // counts as not blocked.
    if (!(call >> number)) return false;
    call >> address >> op >> value >> timeout;
    switch (wait) {
        case Wait::Lock: return number == SYS_futex;
        case Wait::TimedLock: return number == SYS_futex && !timeout.empty() && timeout != "0x0";
        case Wait::UntimedLock: return number == SYS_futex && timeout == "0x0";
        case Wait::Poll: return number == SYS_poll || number == SYS_ppoll;
    }
    return false;
}

bool wait_until_blocked(pid_t pid, const std::string& name, Wait wait, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (pid_t tid : threads_named(pid, name))
            if (blocked_in(pid, tid, wait)) return true;
        // The deadline is checked after a look, so even a limit of 0 gets one look.
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace vedeve::testkit
