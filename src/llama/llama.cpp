#include "llama/llama.hpp"

#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "error/error.hpp"
#include "llama/http.hpp"
#include "llama/spawn.hpp"
#include "models/catalogue.hpp"
#include "models/manager.hpp"
#include "util/ids.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace vedeve::llama {

namespace {

constexpr const char* kModelFile = "gemma-4-e4b-it-q4_0.gguf";
constexpr const char* kProjectorFile = "mmproj-gemma-4-e4b-it-bf16.gguf";
constexpr const char* kNames[] = {"llama-server", "llama-server-universal-apple-darwin"};

std::mutex& folder_mutex() {
    static std::mutex m;
    return m;
}
std::optional<std::filesystem::path>& test_folder() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}

bool regular_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

std::optional<std::filesystem::path> find_in(const std::vector<std::filesystem::path>& folders) {
    for (const auto& folder : folders)
        for (const char* name : kNames)
            if (auto candidate = folder / name; regular_file(candidate)) return candidate;
    return std::nullopt;
}

std::optional<std::filesystem::path> find_executable(const std::filesystem::path& exe_dir,
                                                     const std::optional<std::filesystem::path>& resource_dir) {
    {
        std::lock_guard lk(folder_mutex());
        if (test_folder()) return find_in({*test_folder()});
    }
    std::vector<std::filesystem::path> folders;
    // An unknown executable folder is no candidate: it would mean the working folder.
    if (!exe_dir.empty()) folders.push_back(exe_dir);
    if (resource_dir) {
        folders.push_back(*resource_dir / "llama");
        folders.push_back(*resource_dir);
    }
    if (exe_dir.has_relative_path()) {
        auto up = exe_dir.parent_path();
        folders.push_back(up / "Resources" / "llama");
        folders.push_back(up / "Resources");
    }
    return find_in(folders);
}

// Whether a folder can hold a private folder that no other user can swap out: ours and writable
// by no one else, or sticky (as /tmp is), so only we may rename what we made in it.
bool safe_parent(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return (st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) || (st.st_mode & S_ISVTX) != 0;
}

// A new folder (mode 0700, a name no one can guess) for one server's socket: in the user's runtime
// folder when it is set, safe and short enough for a socket's name, else in /tmp.
Result<std::filesystem::path> private_folder() {
    constexpr std::size_t kLongestSocket = sizeof(sockaddr_un::sun_path) - 1;
    std::vector<std::string> parents;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') parents.emplace_back(runtime);
    parents.emplace_back("/tmp");
    int code = ENAMETOOLONG;
    for (const auto& parent : parents) {
        std::string name = parent + "/vusk-vedeve-llama-XXXXXX";
        if (name.size() + 1 + std::strlen(kSocketName) > kLongestSocket) continue;
        if (!safe_parent(parent)) {
            code = EPERM;
            continue;
        }
        if (::mkdtemp(name.data())) return std::filesystem::path(name);
        code = errno;
    }
    return fail_io(code);
}

// Removes a server's socket and its folder, ignoring errors.
void remove_folder(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::remove(folder / kSocketName, ec);
    std::filesystem::remove(folder, ec);
}

// Kills the child, ignoring errors, and reaps it.
void kill_and_reap(pid_t pid) {
    (void)::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Copies the server's standard error to ours, line by line, until the server closes it. A line
// that is not valid UTF-8 is written with U+FFFD in its place: stopping there would close the pipe
// and the server's next log line would end it with SIGPIPE.
void read_log(int fd, LogSink log) {
    constexpr std::size_t kMaxLine = 64 * 1024;
    std::string pending;
    char buf[8 * 1024];
    auto emit = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        log("llama: " + util::lossy_utf8(line));
    };
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t at = 0;
        for (;;) {
            auto nl = pending.find('\n', at);
            if (nl == std::string::npos) break;
            emit(std::string_view(pending).substr(at, nl - at));
            at = nl + 1;
        }
        pending.erase(0, at);
        if (pending.size() > kMaxLine) {
            emit(pending);
            pending.clear();
        }
    }
    if (!pending.empty()) emit(pending);
    ::close(fd);
}

}  // namespace

void write_to_stderr(std::string_view line) {
    std::string out(line);
    out.push_back('\n');
    std::string_view rest = out;
    while (!rest.empty()) {
        ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

void use_server_folder(std::optional<std::filesystem::path> folder) {
    std::lock_guard lk(folder_mutex());
    test_folder() = std::move(folder);
}

std::string describe_status(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        std::string text = "signal: " + std::to_string(sig);
        if (const char* name = ::sigabbrev_np(sig)) text += std::string(" (SIG") + name + ")";
        if (WCOREDUMP(status)) text += " (core dumped)";
        return text;
    }
    if (WIFSTOPPED(status)) {
        int sig = WSTOPSIG(status);
        std::string text = "stopped (not terminated) by signal: " + std::to_string(sig);
        if (const char* name = ::sigabbrev_np(sig)) text += std::string(" (SIG") + name + ")";
        return text;
    }
    return "unrecognised wait status: " + std::to_string(status);
}

std::shared_ptr<Llama> Llama::create(std::shared_ptr<models::Manager> manager, std::filesystem::path exe_dir,
                                     std::optional<std::filesystem::path> resource_dir, Timing timing, LogSink log) {
    return std::shared_ptr<Llama>(
        new Llama(std::move(manager), find_executable(exe_dir, resource_dir), timing, std::move(log)));
}

Llama::Llama(std::shared_ptr<models::Manager> manager, std::optional<std::filesystem::path> executable, Timing timing,
             LogSink log)
    : manager_(std::move(manager)), executable_(std::move(executable)), timing_(timing), log_(std::move(log)) {
    *idle_.lock() = util::Clock::now();
}

Result<Server> Llama::ensure() {
    auto inner = inner_.lock();
    // Reuse a server that still runs; reap one that has ended.
    if (inner->child) {
        Child& child = *inner->child;
        if (!child.status) {
            int status = 0;
            pid_t r = ::waitpid(child.pid, &status, WNOHANG);
            if (r == 0) return Server{Endpoint{child.folder / kSocketName, child.pid}, child.key};
            if (r == child.pid) child.status = status;
        }
        Child gone = std::move(*inner->child);
        inner->child.reset();
        if (!gone.status) kill_and_reap(gone.pid);
        remove_folder(gone.folder);
    }

    const auto& gemma = models::GEMMA;
    if (!manager_->is_ready(gemma.id)) return fail("The judge model isn't downloaded yet");
    if (!executable_) return fail("The photo judge is missing from this install (llama-server). Reinstall VuskVedeve.");
    const auto folder = manager_->model_folder(gemma);
    if (!regular_file(folder / kModelFile) || !regular_file(folder / kProjectorFile)) {
        manager_->invalidate(gemma.id);
        return fail("The judge model is incomplete; it will be downloaded again");
    }

    auto started = start(*inner);
    if (started) return std::move(started).value();
    StartFailure failure = std::move(started).error();
    if (failure.logged) log_("llama: CPU start failed: " + failure.error.display());
    return fail(std::move(failure.error));
}

Result<Server, Llama::StartFailure> Llama::start(Inner& inner) {
    auto made = private_folder();
    if (!made) return Err(StartFailure{std::move(made).error(), false});
    const std::filesystem::path socket_folder = std::move(*made);
    const std::filesystem::path socket = socket_folder / kSocketName;

    const auto folder = manager_->model_folder(models::GEMMA);
    detail::Command command;
    command.program = *executable_;
    // Paths go as their own bytes: a replaced character would name a file that does not exist.
    command.args = {"-m",     (folder / kModelFile).string(),
                    "--mmproj", (folder / kProjectorFile).string(),
                    "-c",     "8192",
                    "--parallel", "2",
                    "--host", socket.string(),
                    "--no-webui",
                    "-ngl",   "0"};  // processor only: the server has no GPU back end
    command.cwd = executable_->has_parent_path() ? executable_->parent_path() : std::filesystem::path(".");
    // A fresh key per start, in the environment: a command line is readable by every local user.
    std::string key = util::random_hex(32);
    command.env = {{"LLAMA_API_KEY", key}};

    auto spawned = detail::spawn_server(command);
    if (!spawned) {
        remove_folder(socket_folder);
        return Err(StartFailure{error::msg("llama-server couldn't start: " + spawned.error())});
    }
    const pid_t pid = spawned->pid;
    const Endpoint endpoint{socket, pid};

    auto log = log_;
    int fd = spawned->stderr_fd;
    if (auto reader = util::spawn_thread("llama-log", [fd, log] { read_log(fd, log); }); !reader) {
        ::close(fd);
        kill_and_reap(pid);
        remove_folder(socket_folder);
        return Err(StartFailure{std::move(reader).error()});
    }

    const auto began = util::Clock::now();
    std::optional<error::AppError> failure;
    for (;;) {
        if (util::Clock::now() - began >= timing_.load_limit) {
            failure = error::msg("llama-server didn't finish loading within two minutes");
            break;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // Reaped already: nothing is left to kill.
            remove_folder(socket_folder);
            return Err(StartFailure{error::msg("llama-server stopped while loading (" + describe_status(status) + ")")});
        }
        // Answered only by the child itself: a socket some other process listens on gets nothing,
        // not even the key, and the wait goes on until the child is healthy, ends or runs out of time.
        auto health = http(endpoint, "GET", "/health", std::nullopt, timing_.health_timeout_s, key);
        if (health && health->status == 200) break;
        std::this_thread::sleep_for(timing_.health_every);
    }
    if (failure) {
        kill_and_reap(pid);
        remove_folder(socket_folder);
        return Err(StartFailure{std::move(*failure)});
    }

    inner.child = Child{pid, std::nullopt, key, socket_folder};
    *idle_.lock() = util::Clock::now();
    return Server{endpoint, std::move(key)};
}

void Llama::stop() {
    auto inner = inner_.lock();
    if (!inner->child) return;
    Child child = std::move(*inner->child);
    inner->child.reset();
    if (!child.status) kill_and_reap(child.pid);
    remove_folder(child.folder);
}

void Llama::touch() { *idle_.lock() = util::Clock::now(); }

util::Clock::time_point Llama::last_use() { return *idle_.lock(); }


void Llama::adopt(pid_t pid) { inner_.lock()->child = Child{pid, std::nullopt, {}, {}}; }

bool Llama::running() { return inner_.lock()->child.has_value(); }

std::optional<pid_t> Llama::pid() {
    auto inner = inner_.lock();
    if (!inner->child) return std::nullopt;
    return inner->child->pid;
}

}  // namespace vedeve::llama
