/*
 * Sorts a job on a background thread and checks the files, the recorded place, the hook count and
 * the claim that guards the job. The caller claims the job before spawning; a thread that runs
 * gives the claim back at its end, while one that can't start leaves it with the caller. The last
 * test runs a sync directly to see which hook is called.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "handoff/background.hpp"
#include "handoff_test_support.hpp"
#include "support/testkit.hpp"

namespace vedeve::handofftest {
namespace {

using media::Kind;

// Waits until the job's claim is free again: the sort thread has ended.
bool released(handoff::Sorter& sorter) {
    // At most 1000 tries 10 ms apart, about ten seconds. A successful claim is given back at once,
    // so the probe leaves the job free.
    for (int i = 0; i < 1000; ++i) {
        if (sorter.claim("job")) {
            sorter.release("job");
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(BackgroundSort, SortsOnItsOwnNamedThreadAndReleasesTheJob) {
    HandoffJob j;
    j.photo("IMG_0001.CR3", Kind::Raw);
    j.write();
    j.put("IMG_0001.CR3", Kind::Raw);
    const auto before = hook_count();
    auto sorter = std::make_shared<handoff::Sorter>();
    ASSERT_TRUE(sorter->claim("job"));
    // A claim is exclusive, even for the same caller.
    EXPECT_FALSE(sorter->claim("job"));
    ASSERT_TRUE(handoff::spawn_background_sort(j.env, sorter, j.destinations(), j.job()));
    ASSERT_TRUE(released(*sorter));
    EXPECT_EQ(hook_count(), before + 1);
    {
        auto& h = hook_calls();
        std::lock_guard lock(h.m);
        EXPECT_EQ(h.last_thread, "cull-sort");
    }
    EXPECT_TRUE(fs::exists(j.path("IMG_0001.CR3", Kind::Raw, "selects")));
    EXPECT_EQ(j.place(0), "selects");
}

TEST(BackgroundSort, AThreadThatCannotStartIsReportedAndNothingRuns) {
    HandoffJob j;
    j.photo("IMG_0001.CR3", Kind::Raw);
    j.write();
    const auto raw = j.put("IMG_0001.CR3", Kind::Raw);
    const auto before = hook_count();
    auto sorter = std::make_shared<handoff::Sorter>();
    ASSERT_TRUE(sorter->claim("job"));
    {
        // The swap lasts for this block, so the refusal applies to this one spawn.
        testkit::ThreadStarterSwap swap(testkit::refuse_thread_start);
        EXPECT_FALSE(handoff::spawn_background_sort(j.env, sorter, j.destinations(), j.job()));
    }
    EXPECT_EQ(hook_count(), before);
    EXPECT_TRUE(fs::exists(raw));
    EXPECT_EQ(j.place(0), std::nullopt);
    EXPECT_FALSE(sorter->claim("job"));  // the caller's claim, to release
    sorter->release("job");
    // Releasing a free job must do no harm: the claim below still succeeds.
    sorter->release("job");
    EXPECT_TRUE(sorter->claim("job"));
}

// The hook slot is set once: a later install, as a second setup would make, changes nothing.
TEST(SelectsSyncHook, ASecondInstallKeepsTheFirstHook) {
    HandoffJob j;
    j.photo("IMG_0001.JPG", Kind::Jpeg);
    j.write();
    // Called ahead of the two installs below, so that the counting hook is the one already in the
    // slot.
    hook_calls();
    static std::atomic<int> later{0};
    handoff::set_selects_sync([](db::Store&, const db::JobRow&) { ++later; });
    handoff::set_selects_sync([](db::Store&, const db::JobRow&) { ++later; });
    const auto before = hook_count();
    ASSERT_TRUE(handoff::sync(j.env, j.destinations(), j.job()));
    EXPECT_EQ(hook_count(), before + 1);
    EXPECT_EQ(later.load(), 0);
}

}  // namespace
}  // namespace vedeve::handofftest
