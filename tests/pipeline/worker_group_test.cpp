#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "pipeline/worker_group.hpp"
#include "util/sync.hpp"

namespace vedeve::pipeline {
namespace {

TEST(WorkerGroup, EndsComeInTheOrderTheyHappenAndCrashesAreNamed) {
    util::Notify release;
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

}  // namespace
}  // namespace vedeve::pipeline
