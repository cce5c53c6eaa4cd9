// The search model's download in-process: the progress throttle with an injected clock, and the
// single-flight guard, cancel and final states of a real download of a small stand-in entry from
// the model-host fake over TLS on 127.0.0.1 into a real model folder.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "fakes/app_fakes.hpp"
#include "fakes/model_host.hpp"
#include "search/download.hpp"
#include "search/search.hpp"
#include "support/testkit.hpp"
#include "util/http.hpp"
#include "util/sha256.hpp"

namespace fs = std::filesystem;
using namespace vedeve;
using namespace std::chrono_literals;
using fakes::ModelStep;

namespace {

using Clock = search::DownloadProgress::Clock;

std::string content_of(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 97 + seed * 13 + i / 509) % 256);
    return s;
}

// "downloading d/t", "ready" or "failed: message".
std::string describe(const search::ModelState& state) {
    if (const auto* d = std::get_if<search::ModelDownloading>(&state))
        return "downloading " + std::to_string(d->done) + "/" + std::to_string(d->total);
    if (std::holds_alternative<search::ModelReady>(state)) return "ready";
    if (const auto* f = std::get_if<search::ModelFailed>(&state)) return "failed: " + f->message;
    return "not installed";
}

// A search service over a two-file stand-in entry served by the fake; every model state passed to
// the report callback is recorded, and the real reporter's events land in the test app.
struct World {
    fakes::ModelHost host;
    testkit::TempDir dir;
    testkit::TestApp app;
    std::string a = content_of(300'000, 1);
    std::string b = content_of(70'000, 2);
    std::shared_ptr<search::Search> s;
    std::mutex m;
    std::vector<std::string> states;

    explicit World(std::vector<ModelStep> a_script = {}) {
        if (!http::set_extra_ca_file(host.ca_file())) throw std::runtime_error("CA");
        host.serve("/a", a, std::move(a_script));
        host.serve("/b", b);
        models::ModelSpec spec{"stand-in@1", {file("onnx/a.bin", a, "/a"), file("b.bin", b, "/b")}, "notice\n"};
        fs::create_directories(dir / "data");
        auto opened = search::Search::open_with(spec, {}, dir / "data", dir / "cache");
        if (!opened) throw std::runtime_error(opened.error().display());
        s = *opened;
        app.manage();
    }
    models::FileSpec file(std::string name, const std::string& content, const std::string& path) {
        return {std::move(name), util::sha256_hex(content), {{std::nullopt, host.url(path)}}, content.size()};
    }
    search::ModelReport report() {
        auto real = search::model_reporter(*app.app, *s);
        return [this, real](search::ModelState state) {
            {
                std::lock_guard lk(m);
                states.push_back(describe(state));
            }
            real(std::move(state));
        };
    }
    std::string download() {
        auto r = s->download_once(report());
        return r ? "done" : r.error().display();
    }
    std::vector<std::string> seen() {
        std::lock_guard lk(m);
        return states;
    }
    std::string model_state() {
        auto st = s->model.lock();
        return describe(*st);
    }
};

}  // namespace

TEST(SearchDownloadProgress, ReportsTheFirstCallThenOnlyAfterMoreThan200msOrAtTheEnd) {
    Clock::time_point now{std::chrono::seconds(1000)};
    std::vector<std::string> seen;
    search::DownloadProgress progress([&](search::ModelState s) { seen.push_back(describe(s)); }, [&] { return now; });
    progress(0, 100);  // the first call: its last report lies 1 s back
    now += 100ms;
    progress(10, 100);
    now += 100ms;
    progress(20, 100);  // exactly 200 ms after the last report: not yet
    now += 1ms;
    progress(30, 100);
    now += 1ms;
    progress(100, 100);  // the end always
    progress(100, 100);
    EXPECT_EQ(seen, (std::vector<std::string>{"downloading 0/100", "downloading 30/100", "downloading 100/100",
                                              "downloading 100/100"}));
}

TEST(SearchDownload, FetchesEveryFileReportsReadyAndEmitsTheStatus) {
    World w;
    EXPECT_EQ(w.download(), "done");
    const auto seen = w.seen();
    const std::string total = std::to_string(w.a.size() + w.b.size());
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), "downloading 0/" + total);
    EXPECT_EQ(seen[seen.size() - 2], "downloading " + total + "/" + total);
    EXPECT_EQ(seen.back(), "ready");
    EXPECT_EQ(testkit::read_file(w.s->model_dir / "onnx" / "a.bin"), w.a);
    EXPECT_EQ(testkit::read_file(w.s->model_dir / "NOTICE.txt"), "notice\n");
    EXPECT_FALSE(fs::exists(w.s->model_dir / "onnx" / "a.bin.part"));
    EXPECT_FALSE(w.s->downloading.load());
    // Every state went out as "search-status" with the whole status.
    const auto events = w.app.emitter->events();
    ASSERT_EQ(events.size(), seen.size());
    EXPECT_EQ(events.back().name, "search-status");
    EXPECT_EQ(events.back().payload.at("model").at("state"), "ready");
    EXPECT_TRUE(events.back().payload.contains("folders"));
}

TEST(SearchDownload, IsSingleFlightCancellableAndResumesWhereTheCancelLeftIt) {
    World w({ModelStep::stall()});
    // A ".part" from an earlier run, so the stalled request is a ranged one.
    fs::create_directories(w.s->model_dir / "onnx");
    testkit::write_file(w.s->model_dir / "onnx" / "a.bin.part", w.a.substr(0, 1000));
    w.s->cancel.exchange(true);  // a cancel while nothing runs must not stop the next download
    auto first = std::async(std::launch::async, [&] { return w.download(); });
    // Wait until the stalled request has arrived.
    for (int i = 0; i < 3000 && w.host.requests("/a").empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(w.host.requests("/a").size(), 1u) << (first.wait_for(0s) == std::future_status::ready ? first.get() : "");
    EXPECT_EQ(w.download(), "The search model is already downloading");
    EXPECT_TRUE(w.s->downloading.load());
    w.s->cancel.exchange(true);
    ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(first.get(), "Download cancelled");
    EXPECT_EQ(w.model_state(), "failed: Download cancelled");
    EXPECT_FALSE(w.s->downloading.load());
    const auto part = testkit::read_file(w.s->model_dir / "onnx" / "a.bin.part");
    EXPECT_EQ(part, w.a.substr(0, part.size()));

    EXPECT_EQ(w.download(), "done");
    const auto requests = w.host.requests("/a");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("range").value_or("none"), "bytes=1000-");
    EXPECT_EQ(requests[1].header("range").value_or("none"), "bytes=" + std::to_string(part.size()) + "-");
    EXPECT_EQ(testkit::read_file(w.s->model_dir / "onnx" / "a.bin"), w.a);
    EXPECT_EQ(w.model_state(), "ready");
}

TEST(SearchDownload, AFailureIsReadyOnlyWhenEveryFileIsInPlace) {
    {
        // The notice cannot be written, but both files are complete.
        World w;
        fs::create_directories(w.s->model_dir / "NOTICE.txt" / "x");
        const auto error = w.download();
        EXPECT_NE(error, "done");
        EXPECT_EQ(w.model_state(), "ready");
        EXPECT_TRUE(fs::is_directory(w.s->model_dir / "NOTICE.txt"));
    }
    {
        World w({ModelStep::answer(404)});
        EXPECT_EQ(w.download(), "The model download failed (HTTP 404)");
        EXPECT_EQ(w.model_state(), "failed: The model download failed (HTTP 404)");
    }
}
