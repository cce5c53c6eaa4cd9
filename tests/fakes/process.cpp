/*
 * Runs the fake-service tool as a child process and learns its address from the first line it
 * prints. The handle exists before any resource does, so when a later step of `start` throws, its
 * destructor ends the child and removes the script file.
 */
#include "fakes/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/testkit.hpp"

// Handed to posix_spawn so that the tool inherits this process's environment, such as the
// LLAMA_API_KEY that the "llama" module reads.
extern char** environ;

namespace vedeve::fakes {

std::filesystem::path fake_service_path() { return std::filesystem::path(VEDEVE_BINARY_DIR) / "tests" / "fake-service"; }

std::unique_ptr<ServiceProcess> ServiceProcess::start(const json::Json& script) {
    std::unique_ptr<ServiceProcess> p(new ServiceProcess());
    std::string templ = (std::filesystem::temp_directory_path() / "vedeve-fake-script-XXXXXX").string();
    int fd = mkstemp(templ.data());
    if (fd < 0) throw std::runtime_error("fake-service: cannot make a script file");
    ::close(fd);
    p->script_file_ = templ;
    testkit::write_file(p->script_file_, json::write(script));

    int out[2];
    // Close-on-exec keeps both original ends out of the tool, which gets only the copy made as its
    // standard output. The parent closes its write end after the spawn; otherwise the read below
    // would never see end of stream if the tool died.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("fake-service: pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string tool = fake_service_path().string();
    std::string script_arg = p->script_file_.string();
    char* argv[] = {tool.data(), const_cast<char*>("--script"), script_arg.data(), nullptr};
    int rc = posix_spawn(&p->pid_, tool.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("fake-service: cannot start " + tool);
    }
    // The one line with the address; end of stream before it means the tool failed.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    if (line.rfind("http", 0) != 0) throw std::runtime_error("fake-service did not start: " + line);
    p->base_url_ = line;
    return p;
}

ServiceProcess::~ServiceProcess() {
    // The guard matters because `pid_` is -1 until a spawn, and kill with -1 signals every process
    // it may reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status;
        // Polls up to 500 times, 10 ms apart, so about 5 seconds. If the child was reaped here,
        // the next waitpid returns -1, not 0, and SIGKILL is skipped.
        for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10'000);
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    std::error_code ec;
    std::filesystem::remove(script_file_, ec);
}

}  // namespace vedeve::fakes
