/*
 * Checks how a worker group reports its workers' ends: `next()` hands over one end at a time,
 * holding success or an error, and gives nothing once the group is empty. The first test holds one
 * worker on a notify, so the crash must end first. The second makes the thread start itself fail
 * and reads that failure through the same `next()`.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "pipeline/worker_group.hpp"
#include "support/testkit.hpp"
#include "util/sync.hpp"

namespace vedeve::pipeline {
namespace {

TEST(WorkerGroup, EndsComeInTheOrderTheyHappenAndCrashesAreNamed) {
    util::Notify release;
    // Taken before the worker starts, so the wait is tied to this point and not to when the thread
    // gets to run.
    auto ticket = release.prepare();
    WorkerGroup group;
    group.spawn("slow", [&release, ticket]() -> Result<void> {
        release.wait(ticket, std::chrono::seconds(5));
        return fail("slow failed");
    });
    group.spawn("crash", []() -> Result<void> { throw std::runtime_error("boom"); });
    auto first = group.next();
    ASSERT_TRUE(first && !*first);
    EXPECT_EQ(first->error().display(), "Worker crashed: boom");
    release.notify_waiters();
    auto second = group.next();
    ASSERT_TRUE(second && !*second);
    EXPECT_EQ(second->error().display(), "slow failed");
    EXPECT_TRUE(group.empty());
    EXPECT_FALSE(group.next());
}

TEST(WorkerGroup, AWorkerThatCannotStartEndsWithTheReason) {
    WorkerGroup group;
    bool ran = false;
    {
        testkit::ThreadStarterSwap refusing(testkit::refuse_thread_start);
        group.spawn("copy 0", [&ran]() -> Result<void> {
            ran = true;
            return {};
        });
    }
    auto end = group.next();
    ASSERT_TRUE(end && !*end);
    EXPECT_EQ(end->error().display(), "Couldn't start copy 0: Resource temporarily unavailable");
    EXPECT_FALSE(ran);
    EXPECT_TRUE(group.empty());
}

}  // namespace
}  // namespace vedeve::pipeline
