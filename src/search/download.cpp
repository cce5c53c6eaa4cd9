/*
 * Runs the search model's transfer for one caller at a time and turns what happens into model
 * states. The guarded entry point claims a flag, clears an earlier cancel and starts the run,
 * which feeds byte counts through the throttle and then reports one final state. Both kinds of
 * report go to the same callback, which writes the shared model slot.
 */
#include "search/download.hpp"

#include <utility>

#include "models/download.hpp"
#include "models/manager.hpp"

namespace vedeve::search {

namespace {

constexpr auto kReportEvery = std::chrono::milliseconds(200);

// Clears `downloading` however the download ends.
struct DownloadingFlag {
    std::atomic<bool>& flag;
    ~DownloadingFlag() { flag.exchange(false); }
};

}  // namespace

ModelReport model_reporter(const app::App& app, Search& s) {
    return [&app, &s](ModelState state) {
        {
            auto m = s.model.lock();
            *m = std::move(state);
        }
        if (auto status = s.status()) emit_search(app, *status);
    };
}

DownloadProgress::DownloadProgress(ModelReport report, std::function<Clock::time_point()> now)
    : report_(std::move(report)), now_(std::move(now)), last_(now_() - std::chrono::seconds(1)) {}

void DownloadProgress::operator()(std::uint64_t done, std::uint64_t total) {
    const auto now = now_();
    // With a report at 0 ms, a call at 200 ms is dropped and one at 201 ms passes; the last byte
    // count passes at any time.
    if (now - last_ <= kReportEvery && done != total) return;
    last_ = now;
    report_(ModelDownloading{done, total});
}

namespace model {
Result<void> download(Search& s, const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
    return models::download_model(s.model_dir, s.model_spec, progress, [&s] { return s.cancel.load(); });
}
}  // namespace model

Result<void> Search::download_model(const ModelReport& report) {
    DownloadProgress progress(report);
    auto outcome = model::download(*this, std::ref(progress));
    // A failure after every file is in place (writing the notice, say) still leaves a usable model.
    if (outcome || models::installed(model_dir, model_spec.files))
        report(ModelReady{});
    else
        report(ModelFailed{outcome.error().display()});
    return outcome;
}

Result<void> Search::download_once(const ModelReport& report) {
    // The exchange tests and claims in one step. The clearing guard is built only after the claim,
    // so a refused call leaves the running download's flag set.
    if (downloading.exchange(true)) return fail("The search model is already downloading");
    DownloadingFlag clear{downloading};
    cancel.exchange(false);
    return download_model(report);
}

}  // namespace vedeve::search
