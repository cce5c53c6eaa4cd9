// Driver of bench/start_job.sh: starts the test host (the whole core behind its loopback HTTP
// host, every remote address a closed local port) over the XDG folders the script gives, listens
// to its event stream, and sends "start_job" for SOURCE to DEST1 and DEST2 with a job name through
// "/__ipc/invoke", as the interface would. Prints the seconds until the job's first "job-progress",
// the seconds until its last one, the final status and the host's peak memory in KiB.
// Usage: start_job_bench TESTHOST SOURCE DEST1 DEST2 [DEST3…]   (XDG_DATA_HOME and XDG_CACHE_HOME must be set)
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <httplib.h>

#include "util/json.hpp"

using namespace vedeve;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& text) {
    std::fprintf(stderr, "start_job_bench: %s\n", text.c_str());
    std::_Exit(1);
}

// The event stream of one host: notes when the stream opened and, for every job, when its first
// report arrived and when a report said its runner has ended (a job's first report may come
// before "start_job" has answered with its id).
class Timing {
public:
    // One server-sent event block ("event: NAME\ndata: JSON").
    void block(const std::string& text) {
        std::lock_guard lock(m_);
        if (text.starts_with(": ready")) {
            ready_ = true;
        } else if (text.starts_with("event: job-progress\n")) {
            auto at = text.find("\ndata: ");
            auto payload = json::Json::parse(text.substr(at + 7), nullptr, false);
            if (!payload.is_object()) return;
            auto& job = jobs_[payload.value("jobId", "")];
            if (!job.first) job.first = Clock::now();
            if (!payload.value("running", true)) {
                job.last = Clock::now();
                job.status = payload.value("status", "");
            }
        }
        cv_.notify_all();
    }
    void closed() {
        std::lock_guard lock(m_);
        closed_ = true;
        cv_.notify_all();
    }
    void wait_ready() {
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return ready_; })) die("the event stream did not open");
    }
    // (first report, last report, final status) once the job has ended.
    std::tuple<Clock::time_point, Clock::time_point, std::string> wait_end(const std::string& job_id) {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return closed_ || jobs_[job_id].last.has_value(); });
        if (!jobs_[job_id].last) die("the event stream ended before the job did");
        const auto& job = jobs_[job_id];
        return {*job.first, *job.last, job.status};
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool ready_ = false;
    bool closed_ = false;
    struct Job {
        std::optional<Clock::time_point> first, last;
        std::string status;
    };
    std::map<std::string, Job> jobs_;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || !std::getenv("XDG_DATA_HOME") || !std::getenv("XDG_CACHE_HOME")) {
        std::fprintf(stderr, "usage: XDG_DATA_HOME=… XDG_CACHE_HOME=… %s TESTHOST SOURCE DEST1 DEST2 [DEST3…]\n", argv[0]);
        return 2;
    }
    int out[2];
    if (pipe(out) != 0) die("pipe failed");
    const pid_t host = fork();
    if (host == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(argv[1], argv[1], nullptr);
        _exit(127);
    }
    close(out[1]);
    FILE* ready_line = fdopen(out[0], "r");
    char line[512] = {0};
    int port = 0;
    char token[128] = {0};
    if (!std::fgets(line, sizeof line, ready_line) ||
        std::sscanf(line, "VUSK_TESTHOST http://127.0.0.1:%d/ %127s", &port, token) != 2)
        die(std::string("the test host did not start: ") + line);

    Timing timing;
    std::thread([&timing, port, token = std::string(token)] {
        httplib::Client c("127.0.0.1", port);
        c.set_default_headers({{"X-Vusk-Token", token}});
        c.set_read_timeout(3600, 0);
        std::string pending;
        c.Get("/__ipc/events", [&](const char* data, std::size_t n) {
            pending.append(data, n);
            for (auto end = pending.find("\n\n"); end != std::string::npos; end = pending.find("\n\n")) {
                timing.block(pending.substr(0, end));
                pending.erase(0, end + 2);
            }
            return true;
        });
        timing.closed();
    }).detach();
    timing.wait_ready();

    json::Json destinations = json::Json::array();
    for (int i = 3; i < argc; ++i) destinations.push_back(argv[i]);
    json::Json request = {{"source", argv[2]},       {"sourceLabel", "BENCH"}, {"destinations", destinations},
                          {"previewLongEdge", 2048}, {"previewQuality", 85},   {"pairMode", "jpeg"},
                          {"jobName", "Bench"}};
    httplib::Client c("127.0.0.1", port);
    c.set_default_headers({{"X-Vusk-Token", token}});
    c.set_read_timeout(3600, 0);
    const auto start = Clock::now();
    auto r = c.Post("/__ipc/invoke", json::write(json::Json{{"cmd", "start_job"}, {"args", {{"request", request}}}}),
                    "application/json");
    if (!r || r->status != 200) die("the start_job call failed");
    auto envelope = json::Json::parse(r->body, nullptr, false);
    if (!envelope.is_object() || !envelope.value("ok", false)) die("start_job: " + r->body);
    auto [first, last, status] = timing.wait_end(envelope["value"].get<std::string>());

    // The host's own accounting after its exit handling: its peak resident memory.
    kill(host, SIGTERM);
    int wstatus = 0;
    rusage usage{};
    wait4(host, &wstatus, 0, &usage);
    std::printf("%.3f %.3f %s %ld\n", seconds(first - start), seconds(last - start), status.c_str(), usage.ru_maxrss);
    std::fflush(stdout);
    std::_Exit(0);
}
