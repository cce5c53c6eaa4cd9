// The copy-rate cap of the copy workers: a capped job copies no faster than its rate, a pause
// holds it, and a stop ends a pacing wait at once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "pipeline/copy_pace.hpp"
#include "pipeline/job_fixture.hpp"
#include "pipeline/runner.hpp"

namespace vedeve::pipeline {
namespace {

using namespace std::chrono_literals;
using testing::JobFixture;

TEST(CopyPace, WithoutACapNothingWaits) {
    Control control(1);
    CopyPace pace(0);
    const auto start = util::Clock::now();
    pace.after(1'000'000'000, control);
    EXPECT_LT(util::Clock::now() - start, 100ms);
    EXPECT_EQ(copy_rate_cap(), 0u);
}

TEST(CopyPace, StopEndsTheWaitAndALaterCallDoesNotWaitOnceStopped) {
    Control control(1);
    CopyPace pace(1000);
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        control.stop();
    });
    const auto start = util::Clock::now();
    pace.after(60'000, control);  // a minute's worth at this rate
    stopper.join();
    pace.after(60'000, control);
    EXPECT_LT(util::Clock::now() - start, 2s);
}

TEST(CopyPace, ACappedJobIsHeldToItsRateAndStopsPromptlyMidWait) {
    JobFixture f(2);
    for (int i = 0; i < 20; ++i) f.add("IMG_" + std::to_string(1000 + i) + ".JPG", std::string(1000, 'a' + i % 26));
    f.create();
    auto env = f.env();
    env->copy_rate = 4000;  // 20 files of 1000 bytes: five seconds per destination
    auto control = f.control();
    const auto start = util::Clock::now();
    auto running = std::async(std::launch::async, [&] { return run_job(env, control, f.job.id); });
    std::this_thread::sleep_for(500ms);
    const auto elapsed = std::chrono::duration<double>(util::Clock::now() - start).count();
    // At most the files the rate allows so far, plus the one a worker starts with.
    const int allowed_per_destination = static_cast<int>(elapsed * 4000 / 1000) + 1;
    EXPECT_GE(f.count_copies("verified"), 1);
    EXPECT_LE(f.count_copies("verified"), 2 * allowed_per_destination);
    control->stop();
    ASSERT_EQ(running.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(running.get());
    EXPECT_EQ(f.status(), "stopped");
    EXPECT_GT(f.count_copies("pending"), 0);
}

}  // namespace
}  // namespace vedeve::pipeline
