/*
 * Runs the test host as a forked child and talks to it over local HTTP. The constructor prepares
 * the child's environment, reads port and token from the first line of its output, then starts a
 * listener thread and waits until that thread has seen the ready block. From then on the listener
 * appends parsed events under m_ and notifies cv_, while call sends commands on the caller's
 * thread over a connection of its own and wait_for sleeps on cv_.
 */
#include "support/host_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <httplib.h>

namespace vedeve::testkit {

namespace {

const std::string kBinary = std::string(VEDEVE_BINARY_DIR) + "/vusk-vedeve-testhost";

}  // namespace

HostProcess::HostProcess(std::map<std::string, const char*> env) {
    std::map<std::string, std::string> set = {{"XDG_DATA_HOME", (dir_ / "data").string()},
                                              {"XDG_CACHE_HOME", (dir_ / "cache").string()},
                                              {"HOME", (dir_ / "home").string()},
                                              {"VUSK_VEDEVE_VOLUMES", (dir_ / "volumes").string()}};
    std::vector<std::string> unset;
    for (const auto& [k, v] : env) {
        if (v)
            set[k] = v;
        else {
            // The default has to go as well: the child runs setenv after unsetenv, so a name left
            // in both would come back.
            set.erase(k);
            unset.push_back(k);
        }
    }
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        for (const auto& k : unset) unsetenv(k.c_str());
        for (const auto& [k, v] : set) setenv(k.c_str(), v.c_str(), 1);
        execl(kBinary.c_str(), kBinary.c_str(), nullptr);
        // _exit skips the exit handlers and stdio buffers the child copied from the test program,
        // so nothing is run or flushed twice.
        _exit(127);
    }
    // With the parent's write end closed, fgets returns at end of file if the child dies before it
    // prints a line.
    close(out[1]);
    FILE* stream = fdopen(out[0], "r");
    char line[512] = {0};
    const bool got = std::fgets(line, sizeof line, stream) != nullptr;
    std::fclose(stream);
    char token[128] = {0};
    if (!got || std::sscanf(line, "VUSK_TESTHOST http://127.0.0.1:%d/ %127s", &port_, token) != 2) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error(std::string("the test host did not start: ") + line);
    }
    token_ = token;
    listener_ = std::thread([this] { listen(); });
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [this] { return stream_ready_; }))
        throw std::runtime_error("the event stream did not open");
}

HostProcess::~HostProcess() {
    {
        std::lock_guard lock(m_);
        closing_ = true;
    }
    // Killing the child breaks the event connection, which lets the blocked Get return and the
    // join below finish.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    if (listener_.joinable()) listener_.join();
}

void HostProcess::listen() {
    httplib::Client c("127.0.0.1", port_);
    c.set_default_headers({{"X-Vusk-Token", token_}});
    c.set_read_timeout(600, 0);
    c.Get("/__ipc/events", [this](const char* data, std::size_t n) {
        std::lock_guard lock(m_);
        pending_.append(data, n);
        // A chunk can hold several events or part of one: what follows the last blank line, such
        // as "eve", stays in pending_ until a later chunk completes it.
        for (auto end = pending_.find("\n\n"); end != std::string::npos; end = pending_.find("\n\n")) {
            std::string block = pending_.substr(0, end);
            pending_.erase(0, end + 2);
            if (block.starts_with(": ready")) {
                stream_ready_ = true;
                continue;
            }
            HostEvent event;
            std::string data_line;
            for (std::size_t at = 0; at <= block.size();) {
                auto nl = block.find('\n', at);
                if (nl == std::string::npos) nl = block.size();
                auto line = block.substr(at, nl - at);
                if (line.starts_with("event: ")) event.name = line.substr(7);
                if (line.starts_with("data: ")) data_line = line.substr(6);
                at = nl + 1;
            }
            // Parsing without exceptions gives a discarded value for malformed or absent data, so
            // nothing is thrown on the listener thread.
            event.payload = json::Json::parse(data_line, nullptr, false);
            events_.push_back(std::move(event));
        }
        cv_.notify_all();
        return !closing_;
    });
}

HostProcess::Answer HostProcess::call(const std::string& command, const json::Json& args) {
    httplib::Client c("127.0.0.1", port_);
    c.set_default_headers({{"X-Vusk-Token", token_}});
    c.set_read_timeout(120, 0);
    auto r = c.Post("/__ipc/invoke", json::write(json::Json{{"cmd", command}, {"args", args}}), "application/json");
    // Only a failed exchange throws; a command the host refuses still arrives with status 200 and
    // is reported through ok and error.
    if (!r || r->status != 200) throw std::runtime_error("invoke of " + command + " failed");
    auto envelope = json::Json::parse(r->body);
    Answer out;
    out.ok = envelope.at("ok").get<bool>();
    if (out.ok)
        out.value = envelope.at("value");
    else
        out.error = envelope.at("error").get<std::string>();
    return out;
}

std::vector<HostEvent> HostProcess::events() const {
    std::lock_guard lock(m_);
    return events_;
}

bool HostProcess::wait_for(const std::function<bool(const std::vector<HostEvent>&)>& done,
                           std::chrono::milliseconds limit) {
    // done runs with m_ held, so it must look only at its argument; calling events() from it would
    // lock m_ a second time.
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return done(events_); });
}

}  // namespace vedeve::testkit
