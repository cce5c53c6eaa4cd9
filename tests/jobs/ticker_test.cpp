// Byte rates from counter samples, and the ticker's reports over a control's life.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "jobs/active.hpp"
#include "jobs/job_world.hpp"
#include "jobs/queue.hpp"
#include "jobs/ticker.hpp"
#include "pipeline/control.hpp"

namespace vedeve::jobs {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::JobSpec;
using testing::World;

TEST(ByteRates, FirstIntervalAsMeasuredThenSmoothed) {
    const auto t0 = util::Clock::now();
    struct Step {
        std::vector<std::uint64_t> sample;
        util::Clock::duration after;  // since the previous sample
        std::vector<double> rates;
    };
    const std::vector<std::vector<Step>> runs = {
        // 40,000,000 bytes in 0.4 s is 100,000,000 B/s; the first interval's rate is taken as it is.
        {{{0, 0}, 0ms, {}}, {{40'000'000, 0}, 400ms, {100'000'000, 0}}},
        // After a still interval (smoothed 0) the same interval gives 0.3 of its rate.
        {{{0, 0}, 0ms, {}},
         {{0, 0}, 400ms, {0, 0}},
         {{40'000'000, 400}, 400ms, {30'000'000, 300}},
         {{40'000'000, 400}, 400ms, {21'000'000, 210}}},
        // A sample taken no later than the previous one changes nothing.
        {{{0, 0}, 0ms, {}}, {{100, 0}, 1s, {100, 0}}, {{200, 0}, 0ms, {100, 0}}},
        // Lists of different lengths: the shorter decides.
        {{{0, 0, 0}, 0ms, {}}, {{10, 10, 10}, 1s, {10, 10, 10}}, {{20, 20}, 1s, {10, 10}}},
    };
    for (std::size_t r = 0; r < runs.size(); ++r) {
        ByteRates rates(t0);
        auto at = t0;
        for (const auto& step : runs[r]) {
            at += step.after;
            rates.sample(step.sample, at);
            ASSERT_EQ(rates.rates().size(), step.rates.size()) << "run " << r;
            for (std::size_t i = 0; i < step.rates.size(); ++i)
                EXPECT_DOUBLE_EQ(rates.rates()[i], step.rates[i]) << "run " << r << " entry " << i;
        }
    }
}

TEST(Ticker, ARunnerThatEndedFirstGivesOneReportThenQueuedJobsStart) {
    World w;
    const auto ended = w.add_job(w.dir / "A", {{"IMG_0001.JPG", "a"}}, JobSpec().stored("complete"));
    const auto waiting = w.add_job(w.dir / "B", {{"IMG_0002.JPG", "b"}}, JobSpec().stored("queued"));
    append(*w.state, waiting);
    auto control = std::make_shared<pipeline::Control>(1);
    control->running = false;

    run_ticker(w.t.app, control, w.state->store, ended);
    auto progress = w.events("job-progress", ended);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_FALSE(progress[0].payload["running"].get<bool>());
    EXPECT_EQ(progress[0].payload["status"], "complete");
    EXPECT_EQ(progress[0].payload["destinations"][0]["bytesPerSec"], 0.0);
    EXPECT_EQ(progress[0].payload["uploadBytesPerSec"], 0.0);

    ASSERT_TRUE(eventually([&] { return w.status(waiting) == "complete"; }));
    EXPECT_TRUE(w.state->queued.lock()->empty());
}

TEST(Ticker, APausedJobKeepsReportingWithFallingRatesUntilTheFlagClears) {
    World w;
    const auto id = w.add_job(w.dir / "A", {{"IMG_0001.JPG", "a"}});
    auto control = std::make_shared<pipeline::Control>(1);
    control->pause();
    auto ticker = std::async(std::launch::async, [&] { run_ticker(w.t.app, control, w.state->store, id); });

    ASSERT_TRUE(eventually([&] { return !w.events("job-progress", id).empty(); }));
    control->copied(0) += 40'000'000;
    ASSERT_TRUE(eventually([&] { return w.events("job-progress", id).size() >= 4; }));
    control->running = false;
    ASSERT_EQ(ticker.wait_for(5s), std::future_status::ready);

    auto progress = w.events("job-progress", id);
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
        EXPECT_TRUE(progress[i].payload["paused"].get<bool>());
        EXPECT_TRUE(progress[i].payload["running"].get<bool>());
    }
    EXPECT_FALSE(progress.back().payload["running"].get<bool>());
    auto rate = [&](std::size_t i) { return progress[i].payload["destinations"][0]["bytesPerSec"].get<double>(); };
    EXPECT_GT(rate(1), 40'000'000.0);  // 40 MB in a little over 0.4 s
    EXPECT_DOUBLE_EQ(rate(2), 0.7 * rate(1));
    EXPECT_DOUBLE_EQ(rate(3), 0.7 * rate(2));
}

}  // namespace
}  // namespace vedeve::jobs
