#include "platform/desktop_services.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vedeve::platform {

Result<void, EjectFailure> UdisksEjectTool::unmount(const std::string& device) {
    return run({tool_, "unmount", "--block-device", device, "--no-user-interaction"});
}

Result<void, EjectFailure> UdisksEjectTool::power_off(const std::string& drive) {
    return run({tool_, "power-off", "--block-device", drive, "--no-user-interaction"});
}

namespace {

// Appends what is readable now; false once the pipe has reached its end (or failed).
bool read_available(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

}  // namespace

Result<void, EjectFailure> UdisksEjectTool::run(const std::vector<std::string>& args) {
    auto start_error = [](int code) { return Err(EjectFailure{false, error::IoError::from_errno(code).display()}); };
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return start_error(errno);
    if (::pipe2(err_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int code = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return start_error(code);
    }
    // The child gets /dev/null for input, the two pipes for output, and nothing else of ours: a
    // descriptor some library opened without close-on-exec must not keep a drive busy.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, tool_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return start_error(rc);
    }

    // Wait for the output to end and the child to exit, both within the bound. The child's exit is
    // watched through a pidfd, so a grandchild that keeps a pipe open cannot hold the wait.
    const int exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto deadline = std::chrono::steady_clock::now() + bound_;
    std::string out;
    std::string err;
    bool out_open = true;
    bool err_open = true;
    bool exited = false;
    while (!exited) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fds[3];
        nfds_t n = 0;
        if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
        if (exit_fd >= 0) fds[n++] = {exit_fd, POLLIN, 0};
        // Without a pidfd the exit is looked for between short waits.
        const int wait_ms = exit_fd >= 0 ? static_cast<int>(std::min<long long>(left.count(), 60'000)) : 20;
        const int ready = ::poll(fds, n, wait_ms);
        if (ready < 0 && errno != EINTR) break;
        if (out_open) out_open = read_available(out_pipe[0], out);
        if (err_open) err_open = read_available(err_pipe[0], err);
        if (exit_fd >= 0) {
            pollfd probe{exit_fd, POLLIN, 0};
            exited = ::poll(&probe, 1, 0) > 0;
        } else {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                if (out_open) read_available(out_pipe[0], out);
                if (err_open) read_available(err_pipe[0], err);
                ::close(out_pipe[0]);
                ::close(err_pipe[0]);
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
                return Err(EjectFailure{true, out + err});
            }
        }
    }
    if (exited) {
        if (out_open) read_available(out_pipe[0], out);
        if (err_open) read_available(err_pipe[0], err);
    } else {
        ::kill(pid, SIGKILL);  // not reaped yet, so the pid is still this child's
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (exit_fd >= 0) ::close(exit_fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    if (exited && WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return Err(EjectFailure{true, out + err});
}

// This process's arguments as it was started, its own path first.
static std::vector<std::string> original_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

Result<void> ExecRestarter::restart(const std::filesystem::path& executable) {
    // Read before the exit handling: the new program gets the arguments this one was started
    // with, behind its own path.
    std::vector<std::string> args = original_arguments();
    if (args.empty()) args.emplace_back();
    args[0] = executable.string();
    if (exit_handling_) exit_handling_();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(args[0].c_str(), argv.data());
    return fail_io(errno);
}

}  // namespace vedeve::platform
