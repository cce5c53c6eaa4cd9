// The test host "vusk-vedeve-testhost" as a child process for tests that drive the whole core
// over HTTP on 127.0.0.1: fresh data, cache and home folders, command calls through
// "/__ipc/invoke", and every event of "/__ipc/events" collected from the start. One per test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/testkit.hpp"
#include "util/json.hpp"

namespace vedeve::testkit {

struct HostEvent {
    std::string name;
    json::Json payload;
};

class HostProcess {
public:
    // Extra environment for the host (a null value unsets). Throws when the host does not start.
    explicit HostProcess(std::map<std::string, const char*> env = {});
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // The command's result; on refusal the error text in `error`.
    struct Answer {
        bool ok = false;
        json::Json value;
        std::string error;
    };
    Answer call(const std::string& command, const json::Json& args = json::Json::object());

    // The events received so far.
    std::vector<HostEvent> events() const;
    // Waits up to `limit` until `done` holds over the events received; its last answer.
    bool wait_for(const std::function<bool(const std::vector<HostEvent>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(60));

    const std::filesystem::path& dir() const { return dir_.path(); }
    // The job database the host opened.
    std::filesystem::path store_file() const { return dir_.path() / "data/com.vuskfolio.vedeve/vedeve.db"; }

private:
    void listen();

    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string token_;
    std::thread listener_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<HostEvent> events_;
    std::string pending_;
    bool stream_ready_ = false;
    bool closing_ = false;
};

}  // namespace vedeve::testkit
