// The search model's download: on request only, one at a time, resuming ".part" files, each file
// verified against its published digest before it takes its final name, with throttled progress
// reported as the model state of "search-status". The transfer is the shared model downloader;
// this adds the single-flight guard, the progress throttle and the final state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "app/app.hpp"
#include "search/search.hpp"

namespace vedeve::search {

// Where the download's model states go: stored, then announced.
using ModelReport = std::function<void(ModelState)>;

// The state callback of a download: stores the state under "model", releases the lock, then
// builds the status and emits it (nothing is emitted when the status cannot be built).
ModelReport model_reporter(const app::App& app, Search& s);

// Passes "downloading" {done, total} on to `report` only when strictly more than 200 ms have
// passed since the last report, or when done equals total. The last report time starts 1 s
// before construction, so the first call is always reported.
class DownloadProgress {
public:
    using Clock = std::chrono::steady_clock;
    explicit DownloadProgress(ModelReport report, std::function<Clock::time_point()> now = Clock::now);
    void operator()(std::uint64_t done, std::uint64_t total);

private:
    ModelReport report_;
    std::function<Clock::time_point()> now_;
    Clock::time_point last_;
};

namespace model {
// The transfer: every file of the service's catalogue entry into `Search::model_dir`, progress to
// `progress`, stopped by the service's `cancel` flag.
Result<void> download(Search& s, const std::function<void(std::uint64_t, std::uint64_t)>& progress);
}  // namespace model

}  // namespace vedeve::search
