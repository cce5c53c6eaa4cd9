#include "platform/desktop_services.hpp"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vedeve::platform {

Result<void> UdisksEjectTool::unmount(const std::string& device) {
    return run({tool_, "unmount", "--block-device", device, "--no-user-interaction"});
}

Result<void> UdisksEjectTool::power_off(const std::string& drive) {
    return run({tool_, "power-off", "--block-device", drive, "--no-user-interaction"});
}

Result<void> UdisksEjectTool::run(const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail_io(errno);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, tool_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        return fail_io(rc);
    }
    std::string errors;
    char buf[1024];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) errors.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' ')) errors.pop_back();
    return fail(errors.empty() ? "The system refused to eject it." : errors);
}

Result<void> ExecRestarter::restart(const std::filesystem::path& executable) {
    if (exit_handling_) exit_handling_();
    std::string exe = executable.string();
    char* argv[] = {exe.data(), nullptr};
    ::execv(exe.c_str(), argv);
    return fail_io(errno);
}

}  // namespace vedeve::platform
