// Driver of bench/start_job.sh: the application core, set up over the XDG folders the script
// gives, runs "start_job" for SOURCE to DEST1 and DEST2 with a job name, as the interface would.
// Prints the seconds until the job's first "job-progress", the seconds until its last one, and
// its final status. Every remote address is a closed local port.
// Usage: start_job_bench SOURCE DEST1 DEST2   (XDG_DATA_HOME and XDG_CACHE_HOME must be set)
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "app/dispatcher.hpp"
#include "app/emitter.hpp"
#include "app/setup.hpp"
#include "platform/recording.hpp"
#include "platform/remotes.hpp"

using namespace vedeve;
using Clock = std::chrono::steady_clock;

namespace {

// Notes when the first report of any job arrives and when a report says its runner has ended.
class Timing final : public app::Emitter {
public:
    Result<void> emit(std::string_view event, const json::Json& payload) override {
        if (event != "job-progress") return {};
        std::lock_guard lock(m_);
        if (!first_) first_ = Clock::now();
        if (!payload.value("running", true)) {
            last_ = Clock::now();
            status_ = payload.value("status", "");
            cv_.notify_all();
        }
        return {};
    }
    // (first report, last report, final status) once the job has ended.
    std::tuple<Clock::time_point, Clock::time_point, std::string> wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return last_.has_value(); });
        return {*first_, *last_, status_};
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<Clock::time_point> first_, last_;
    std::string status_;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || !std::getenv("XDG_DATA_HOME") || !std::getenv("XDG_CACHE_HOME")) {
        std::fprintf(stderr, "usage: XDG_DATA_HOME=… XDG_CACHE_HOME=… %s SOURCE DEST1 DEST2\n", argv[0]);
        return 2;
    }
    platform::use_closed_port_defaults();
    platform::RecordingServices doubles;
    auto timing = std::make_shared<Timing>();
    auto app = std::make_shared<app::App>(timing, doubles.services());
    if (auto ok = app::setup(app); !ok) {
        std::fprintf(stderr, "setup: %s\n", ok.error().display().c_str());
        return 1;
    }
    app::Dispatcher dispatcher(app, app::command_table());

    json::Json request = {{"source", argv[1]},       {"sourceLabel", "BENCH"},  {"destinations", {argv[2], argv[3]}},
                          {"previewLongEdge", 2048}, {"previewQuality", 85},    {"pairMode", "jpeg"},
                          {"jobName", "Bench"}};
    const auto start = Clock::now();
    auto answer = dispatcher.call("start_job", json::Json{{"request", request}});
    if (!answer) {
        std::fprintf(stderr, "start_job: %s\n", answer.error().c_str());
        return 1;
    }
    auto [first, last, status] = timing->wait();
    std::printf("%.3f %.3f %s\n", seconds(first - start), seconds(last - start), status.c_str());
    std::fflush(stdout);
    std::_Exit(0);
}
