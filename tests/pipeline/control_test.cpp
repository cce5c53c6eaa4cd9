/*
 * Checks how threads are paused, resumed, stopped and woken through one shared Control, and how
 * Followers keeps start requests for a job that is already followed. Blocking calls run on
 * std::async threads while the test thread changes the state, and a bounded wait on the future
 * tells whether the call returned. A 50 ms wait that times out stands for "still blocked"; the
 * default two seconds is the limit for a release.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "pipeline/control.hpp"

namespace vedeve::pipeline {
namespace {

using namespace std::chrono_literals;

template <class T>
bool finishes(std::future<T>& f, std::chrono::milliseconds within = 2000ms) {
    // A timeout leaves the future valid, so a test can ask again after the release and then call
    // get().
    return f.wait_for(within) == std::future_status::ready;
}

TEST(Control, CheckpointGoesOnUnlessPausedOrStopped) {
    Control c(2);
    EXPECT_TRUE(c.running);
    EXPECT_TRUE(c.checkpoint());
    c.stop();
    EXPECT_FALSE(c.checkpoint());
}

TEST(Control, ResumeReleasesEveryPausedWaiterWithYes) {
    Control c(1);
    c.pause();
    std::vector<std::future<bool>> waiters;
    // The futures are declared after the Control and so destroyed before it, and a std::async
    // future waits for its thread on destruction: no waiter outlives the object it refers to.
    for (int i = 0; i < 4; ++i) waiters.push_back(std::async(std::launch::async, [&] { return c.checkpoint(); }));
    for (auto& w : waiters) EXPECT_FALSE(finishes(w, 50ms));
    c.resume();
    for (auto& w : waiters) {
        ASSERT_TRUE(finishes(w));
        EXPECT_TRUE(w.get());
    }
}

TEST(Control, StopWhilePausedGivesNo) {
    Control c(1);
    c.pause();
    auto w = std::async(std::launch::async, [&] { return c.checkpoint(); });
    EXPECT_FALSE(finishes(w, 50ms));
    c.stop();
    ASSERT_TRUE(finishes(w));
    EXPECT_FALSE(w.get());
}

TEST(Control, SleepEndsAtOnceOnStopAndDoesNotWaitWhenStopped) {
    Control c(1);
    auto start = std::chrono::steady_clock::now();
    auto w = std::async(std::launch::async, [&] { c.sleep(30s); });
    std::this_thread::sleep_for(20ms);
    c.stop();
    ASSERT_TRUE(finishes(w));
    c.sleep(30s);  // already stopped: returns without waiting
    // The clock started before both 30 s sleeps, so a total under 5 s means that neither ran its
    // period.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Control, SleepRunsItsPeriodWithoutWakeUp) {
    Control c(1);
    auto start = std::chrono::steady_clock::now();
    c.sleep(30ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(Control, AWakeUpWithoutWaiterIsNotRemembered) {
    Control c(1);
    c.pause();
    // Nobody waits yet, so this wake-up must not let the later checkpoint through: that one still
    // blocks until resume.
    c.wake();
    auto w = std::async(std::launch::async, [&] { return c.checkpoint(); });
    EXPECT_FALSE(finishes(w, 50ms));
    c.resume();
    ASSERT_TRUE(finishes(w));
}

// Many rounds of resume racing a fresh checkpoint: an armed wait never misses the wake-up.
TEST(Control, ResumeRacingTheCheckIsNeverLost) {
    for (int round = 0; round < 500; ++round) {
        Control c(1);
        c.pause();
        std::thread t([&] { c.resume(); });
        auto w = std::async(std::launch::async, [&] { return c.checkpoint(); });
        t.join();
        ASSERT_TRUE(finishes(w)) << "round " << round;
    }
}

TEST(Control, ApprovalWakesOnlyTheReviewWait) {
    Control c(1);
    // The ticket is taken before the approval, so a wait that starts only afterwards with this
    // ticket still sees it and returns.
    auto ticket = c.arm_wake_or_approval();
    c.approve();
    auto w = std::async(std::launch::async, [&] { c.wait_wake_or_approval(ticket); });
    EXPECT_TRUE(finishes(w));
    c.pause();
    auto paused = std::async(std::launch::async, [&] { return c.checkpoint(); });
    c.approve();
    EXPECT_FALSE(finishes(paused, 50ms));
    c.resume();
    EXPECT_TRUE(finishes(paused));
}

TEST(Control, CountersPerDestination) {
    Control c(3);
    c.copied(2) += 7;
    EXPECT_EQ(c.copied(2).load(), 7u);
    EXPECT_EQ(c.copied(0).load(), 0u);
    EXPECT_EQ(c.destination_count(), 3u);
}

}  // namespace
}  // namespace vedeve::pipeline

#include "pipeline/pass_workers.hpp"

namespace vedeve::pipeline {
namespace {

TEST(Followers, OnlyRegisteredJobsAreFollowed) {
    Followers followers;
    EXPECT_FALSE(followers.following("job"));
    EXPECT_TRUE(followers.add("job"));
    EXPECT_FALSE(followers.add("job"));
    EXPECT_TRUE(followers.following("job"));
    followers.remove("job");
    EXPECT_FALSE(followers.following("job"));
}

// A start request for a followed job costs one more cycle, however many arrive, and only a cycle
// end without one lets the job go.
TEST(Followers, AStartRequestDuringACycleAsksForExactlyOneMore) {
    Followers followers;
    ASSERT_TRUE(followers.add("job"));
    EXPECT_FALSE(followers.again("job"));
    EXPECT_FALSE(followers.following("job"));

    ASSERT_TRUE(followers.add("job"));
    // Both refused adds fold into one request: the first again() uses it up and keeps the job, the
    // second finds none and drops it.
    EXPECT_FALSE(followers.add("job"));
    EXPECT_FALSE(followers.add("job"));
    EXPECT_TRUE(followers.again("job"));
    EXPECT_TRUE(followers.following("job"));
    EXPECT_FALSE(followers.again("job"));
    EXPECT_FALSE(followers.following("job"));
    EXPECT_FALSE(followers.again("never"));
}

}  // namespace
}  // namespace vedeve::pipeline
