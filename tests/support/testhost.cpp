/*
 * Starts the test host as a child with both output streams piped, and drives it over local HTTP.
 * The constructor reads the first output line; only if it carries a port and token does it start
 * the listener thread, otherwise ready() stays false and wait_end can still report how the process
 * ended. The listener and the test share one Stream, guarded by its mutex: the listener appends
 * events and signals, and events, wait_for and settle_events read them. The process is reaped
 * once, by wait_end or by stop, and waited_ records that.
 */
#include "support/testhost.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "support/testkit.hpp"

namespace vedeve::testkit {

namespace {

const std::string kBinary = std::string(VEDEVE_BINARY_DIR) + "/vusk-vedeve-testhost";

// Reads one whole stream into text.
std::string drain(int fd) {
    // read gives 0 once every write end is closed and -1 on an error; either ends the loop, and
    // the descriptor is closed here, so the caller must forget it.
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return out;
}

}  // namespace

// dir_ is declared before base_, so its path already exists when base_ is initialised. The
// temporary folder is made even when a base is given, but is then left unused.
TestHost::TestHost(Env env, std::filesystem::path base, std::filesystem::path binary)
    : base_(base.empty() ? dir_.path() : std::move(base)) {
    const std::string program = binary.empty() ? kBinary : binary.string();
    std::map<std::string, std::string> set = {{"XDG_DATA_HOME", (base_ / "data").string()},
                                              {"XDG_CACHE_HOME", (base_ / "cache").string()},
                                              {"HOME", (base_ / "home").string()},
                                              {"VUSK_VEDEVE_VOLUMES", (base_ / "volumes").string()}};
    std::vector<std::string> unset;
    for (const auto& [k, v] : env) {
        if (v) {
            set[k] = v;
        } else {
            // A null value must also cancel the default of that name, since the child sets
            // variables after it unsets them.
            set.erase(k);
            unset.push_back(k);
        }
    }
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        for (const auto& k : unset) unsetenv(k.c_str());
        for (const auto& [k, v] : set) setenv(k.c_str(), v.c_str(), 1);
        execl(program.c_str(), program.c_str(), nullptr);
        // Reached only when execl fails; the test then sees exit status 127 from wait_end.
        _exit(127);
    }
    // The parent must give up its write ends, or reading to the end of either pipe would never
    // finish.
    close(out[1]);
    close(err[1]);
    out_ = fdopen(out[0], "r");
    err_fd_ = err[0];
    char line[512];
    if (std::fgets(line, sizeof line, out_)) first_line_ = line;
    int port = 0;
    char token[128] = {0};
    if (std::sscanf(first_line_.c_str(), "VUSK_TESTHOST http://127.0.0.1:%d/ %127s", &port, token) == 2) {
        port_ = port;
        token_ = token;
        listen();
    }
}

TestHost::~TestHost() {
    stop();
    if (out_) std::fclose(out_);
    if (err_fd_ >= 0) close(err_fd_);
}

void TestHost::stop() {
    // After wait_end the process id may belong to another process, so the kill is skipped once the
    // child has been reaped.
    if (pid_ > 0 && !waited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        waited_ = true;
    }
    // The event stream ends with the process.
    if (listener_.joinable()) listener_.join();
}

TestHost::End TestHost::wait_end() {
    int status = 0;
    std::string more = drain(fileno(out_));
    out_ = nullptr;
    std::string err = drain(err_fd_);
    err_fd_ = -1;
    waitpid(pid_, &status, 0);
    waited_ = true;
    if (listener_.joinable()) listener_.join();
    // A process that exits with 3 gives 3; one ended by a signal has no exit status and gives -1.
    return End{WIFEXITED(status) ? WEXITSTATUS(status) : -1, err, more};
}

void TestHost::signal(int sig) { kill(pid_, sig); }

httplib::Client TestHost::client(bool with_token) const {
    httplib::Client c("127.0.0.1", port_);
    if (with_token) c.set_default_headers({{"X-Vusk-Token", token_}});
    c.set_read_timeout(120, 0);
    return c;
}

json::Json TestHost::invoke(const json::Json& envelope) const {
    auto c = client();
    auto r = c.Post("/__ipc/invoke", json::write(envelope), "application/json");
    if (!r || r->status != 200) throw std::runtime_error("invoke failed");
    return json::Json::parse(r->body);
}

TestHost::Answer TestHost::call(const std::string& command, const json::Json& args) const {
    auto envelope = invoke(json::Json{{"cmd", command}, {"args", args}});
    Answer out;
    out.ok = envelope.at("ok").get<bool>();
    if (out.ok)
        out.value = envelope.at("value");
    else
        out.error = envelope.at("error").get<std::string>();
    return out;
}

void TestHost::listen() {
    auto stream = stream_;
    // The client is built on the calling thread and moved in, and the stream is held by shared
    // pointer, so the thread never touches the TestHost object itself.
    listener_ = std::thread([stream, c = client()]() mutable {
        c.set_read_timeout(3600, 0);
        std::string pending;
        c.Get("/__ipc/events", [&](const char* data, std::size_t n) {
            pending.append(data, n);
            for (auto end = pending.find("\n\n"); end != std::string::npos; end = pending.find("\n\n")) {
                const std::string frame = pending.substr(0, end);
                pending.erase(0, end + 2);
                std::lock_guard lock(stream->m);
                if (frame == ": ready") {
                    stream->open = true;
                } else if (frame.rfind("event: ", 0) == 0) {
                    const auto line = frame.find('\n');
                    const auto data_at = frame.find("data: ", line);
                    // For "event: job" followed by "data: {}", line is 10, so the name is the 3
                    // characters from 7, and the payload starts 6 past data_at.
                    stream->events.push_back(HostEvent{frame.substr(7, line - 7),
                                                       json::Json::parse(frame.substr(data_at + 6))});
                }
                stream->changed.notify_all();
            }
            return true;
        });
        std::lock_guard lock(stream->m);
        stream->open = true;  // a stream that failed to open releases the waiting test
        stream->changed.notify_all();
    });
    std::unique_lock lock(stream_->m);
    stream_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return stream_->open; });
}

std::vector<HostEvent> TestHost::events() const {
    std::lock_guard lock(stream_->m);
    return stream_->events;
}

bool TestHost::wait_for(const std::function<bool(const std::vector<HostEvent>&)>& done,
                        std::chrono::milliseconds limit) const {
    // done is called with the stream's mutex held, so it must use the vector it is given; calling
    // events() inside it would deadlock.
    std::unique_lock lock(stream_->m);
    return stream_->changed.wait_for(lock, limit, [&] { return done(stream_->events); });
}

bool TestHost::settle_events(std::chrono::milliseconds limit) const {
    // The counter is shared by all hosts in the test program. Received events are never dropped,
    // so a repeated name would let an older marker satisfy a later wait.
    static std::atomic<int> markers{0};
    const std::string name = "test-settled-" + std::to_string(++markers);
    auto c = client();
    auto r = c.Post("/__test/emit", json::write(json::Json{{"event", name}, {"payload", nullptr}}), "application/json");
    if (!r || r->status != 204) return false;
    return wait_for(
        [&](const std::vector<HostEvent>& events) {
            return std::any_of(events.begin(), events.end(), [&](const HostEvent& e) { return e.name == name; });
        },
        limit);
}

}  // namespace vedeve::testkit
