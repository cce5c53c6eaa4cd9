#include "llama/spawn.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>

#include "error/error.hpp"
#include "util/runtime.hpp"
#include "util/sync.hpp"

extern char** environ;

namespace vedeve::llama::detail {

namespace {

std::string os_text(int code) { return error::IoError::from_errno(code).display(); }

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(std::exchange(fd, -1));
    }
    int release() { return std::exchange(fd, -1); }
};

// Marks every descriptor from 3 up close-on-exec, so the server inherits only its standard three.
// Async-signal-safe.
void cloexec_from_3() {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 1 << 20) max = 1 << 20;
    for (int fd = 3; fd < max; ++fd) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Tells the parent why the child could not become the server, and ends the child.
[[noreturn]] void report_and_exit(int report, int code) {
    while (::write(report, &code, sizeof code) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// Runs in the forked child: only async-signal-safe calls until exec. Reports a failure as its
// errno on `report` and ends.
[[noreturn]] void exec_child(pid_t parent, const char* program, char* const* argv, char* const* envp, const char* cwd,
                             int null_fd, int stderr_w, int report) {
    auto fail = [report](int code) { report_and_exit(report, code); };
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    // The parent may have ended before the line above took effect.
    if (::getppid() != parent) ::_exit(127);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) (void)::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) fail(errno);
    if (::dup2(null_fd, 0) < 0 || ::dup2(null_fd, 1) < 0 || ::dup2(stderr_w, 2) < 0) fail(errno);
    cloexec_from_3();
    if (::chdir(cwd) != 0) fail(errno);
    ::execve(program, argv, envp);
    report_and_exit(report, errno);
}

Result<Spawned, std::string> fork_server(const Command& command) {
    // Everything the child needs is built here: after fork it may not allocate.
    std::string program = command.program.string();
    std::vector<std::string> args;
    args.push_back(program);
    for (const auto& a : command.args) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        std::string_view name = entry.substr(0, eq);
        bool replaced = false;
        for (const auto& [k, v] : command.env) replaced = replaced || name == k;
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [k, v] : command.env) env.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string cwd = command.cwd.string();

    Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_fd.fd < 0) return Err(os_text(errno));
    int err_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return Err(os_text(errno));
    Fd err_r(err_pipe[0]), err_w(err_pipe[1]);
    int report_pipe[2];
    if (::pipe2(report_pipe, O_CLOEXEC) != 0) return Err(os_text(errno));
    Fd report_r(report_pipe[0]), report_w(report_pipe[1]);

    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) return Err(os_text(errno));
    if (pid == 0)
        exec_child(parent, program.c_str(), argv.data(), envp.data(), cwd.c_str(), null_fd.fd, err_w.fd, report_w.fd);

    report_w.reset();
    err_w.reset();
    int code = 0;
    ssize_t n;
    do n = ::read(report_r.fd, &code, sizeof code);
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof code)) {
        // The exec failed: the child has ended (or is ending) on its own.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return Err(os_text(code));
    }
    return Spawned{pid, err_r.release()};
}

struct Request {
    const Command* command;
    std::promise<Result<Spawned, std::string>> done;
};

// The spawning thread and its queue, started on first use and kept for the life of the process.
util::ClosableQueue<std::shared_ptr<Request>>* spawner() {
    static auto* queue = new util::ClosableQueue<std::shared_ptr<Request>>();
    static std::once_flag started;
    static bool running = false;
    std::call_once(started, [] {
        running = util::spawn_thread("llama-spawn", [] {
            while (auto request = queue->pop()) (*request)->done.set_value(fork_server(*(*request)->command));
        }).has_value();
    });
    return running ? queue : nullptr;
}

}  // namespace

Result<Spawned, std::string> spawn_server(const Command& command) {
    auto* queue = spawner();
    if (!queue) return Err(std::string("the thread that starts it could not be started"));
    auto request = std::make_shared<Request>();
    request->command = &command;
    auto result = request->done.get_future();
    if (!queue->push(request)) return Err(std::string("the thread that starts it has ended"));
    return result.get();
}

}  // namespace vedeve::llama::detail
