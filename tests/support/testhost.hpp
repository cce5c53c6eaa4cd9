// The test host (build/vusk-vedeve-testhost) as a child process for tests that drive the core
// over HTTP on 127.0.0.1: its own data, cache, home and volumes folders, command calls through
// "/__ipc/invoke", and every event of "/__ipc/events" collected from the ready line on. One per
// test; its calls are safe from the test's thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/testkit.hpp"
#include "util/json.hpp"

namespace vedeve::testkit {

struct HostEvent {
    std::string name;
    json::Json payload;
};

class TestHost {
public:
    // Variables to set for the child; a null value unsets one.
    using Env = std::map<std::string, const char*>;

    // Starts the host with its folders ("data", "cache", "home", and "volumes" as the removable
    // media root) below `base`: a fresh temporary folder when empty; a test that prepares a
    // database or restarts the host passes its own. Once the host is ready, its events are
    // collected. `binary` starts another copy of the test host (one placed in an install root)
    // in place of the build's.
    explicit TestHost(Env env = {}, std::filesystem::path base = {}, std::filesystem::path binary = {});
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // Waits for the process; its exit status, standard error and any further standard output.
    struct End {
        int code;
        std::string err;
        std::string more_out;
    };
    End wait_end();
    void signal(int sig);

    bool ready() const { return port_ > 0; }
    int port() const { return port_; }
    // The host's process id, for tests that look at its threads in /proc.
    pid_t pid() const { return pid_; }
    const std::string& token() const { return token_; }
    const std::string& first_line() const { return first_line_; }
    const std::filesystem::path& dir() const { return base_; }
    // The folder that holds "vedeve.db" below `base`.
    static std::filesystem::path data_dir(const std::filesystem::path& base) {
        return base / "data" / "com.vuskfolio.vedeve";
    }

    // A client with the token header (or without, when `with_token` is false).
    httplib::Client client(bool with_token = true) const;
    // POST /__ipc/invoke with the envelope; the answer envelope {"ok", "value"|"error"}.
    json::Json invoke(const json::Json& envelope) const;

    // One command call: its result, or on refusal its error text.
    struct Answer {
        bool ok = false;
        json::Json value;
        std::string error;
    };
    Answer call(const std::string& command, const json::Json& args = json::Json::object()) const;

    // The events received so far.
    std::vector<HostEvent> events() const;
    // Waits up to `limit` until `done` holds over the events received; its last answer.
    bool wait_for(const std::function<bool(const std::vector<HostEvent>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    // Emits a marker event through the host and waits up to `limit` for it: the host sends its
    // events in emit order, so every event emitted before this call is then among `events()`.
    // A check that something did not happen waits for this instead of for a while. False when the
    // marker never came.
    bool settle_events(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

    // The job database the host opens.
    std::filesystem::path store_file() const { return data_dir(base_) / "vedeve.db"; }

private:
    void listen();
    void stop();

    TempDir dir_;
    std::filesystem::path base_;
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    int err_fd_ = -1;
    bool waited_ = false;
    std::string first_line_;
    int port_ = 0;
    std::string token_;

    struct Stream {
        mutable std::mutex m;
        mutable std::condition_variable changed;
        std::vector<HostEvent> events;
        bool open = false;
    };
    std::shared_ptr<Stream> stream_ = std::make_shared<Stream>();
    std::thread listener_;
};

}  // namespace vedeve::testkit
