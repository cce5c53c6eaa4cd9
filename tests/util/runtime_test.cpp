#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "util/runtime.hpp"
#include "util/sync.hpp"

using namespace vedeve;
using namespace std::chrono_literals;

TEST(Runtime, CrashedBodiesBecomeNamedMessages) {
    auto thrown = util::spawn_blocking("Copy task", []() -> Result<int> { throw std::runtime_error("boom"); });
    auto r = thrown.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Copy task crashed: boom");

    auto odd = util::guard_crash("Sort", [] { throw 42; });
    EXPECT_EQ(odd.error().display(), "Sort crashed: unknown exception");

    auto fine = util::spawn_blocking("Copy task", [] { return 7; }).get();
    EXPECT_EQ(*fine, 7);
}

TEST(Runtime, TaskGroupYieldsInCompletionOrder) {
    util::TaskGroup<int> group;
    util::Notify release_first;
    auto ticket = release_first.prepare();
    group.spawn("slow", [&] {
        release_first.wait(ticket, 5s);
        return 1;
    });
    group.spawn("fast", [] { return 2; });
    auto first = group.next();
    ASSERT_TRUE(first && first->has_value());
    EXPECT_EQ(**first, 2);
    release_first.notify_waiters();
    auto second = group.next();
    EXPECT_EQ(**second, 1);
    EXPECT_FALSE(group.next().has_value());
}

TEST(Runtime, BlockingPoolGrowsPastBusyThreads) {
    // 20 tasks that each wait for all the others: only an elastic pool finishes them.
    std::atomic<int> arrived{0};
    util::Notify all_in;
    util::TaskGroup<int> group;
    for (int i = 0; i < 20; ++i) {
        group.spawn("wait", [&] {
            auto t = all_in.prepare();
            if (++arrived == 20) all_in.notify_waiters();
            else all_in.wait(t, 10s);
            return arrived.load();
        });
    }
    while (auto r = group.next()) EXPECT_EQ(**r, 20);
}

TEST(Sync, NotifyArmedBeforeReadNeverMissesAWake) {
    util::Notify n;
    auto ticket = n.prepare();
    n.notify_waiters();  // fires between the read and the wait
    EXPECT_TRUE(n.wait(ticket, 0ms));
    EXPECT_FALSE(n.wait(n.prepare(), 10ms));
    n.notify_one();  // nobody waiting: a permit is kept
    EXPECT_TRUE(n.wait(n.prepare() - 1, 0ms));
}

TEST(Sync, ClosableQueueDrainsThenEnds) {
    util::ClosableQueue<int> q;
    std::vector<std::thread> consumers;
    std::mutex m;
    std::multiset<int> got;
    for (int c = 0; c < 4; ++c)
        consumers.emplace_back([&] {
            while (auto v = q.pop()) {
                std::lock_guard lk(m);
                got.insert(*v);
            }
        });
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(q.push(i));
    q.close();
    EXPECT_FALSE(q.push(5));
    for (auto& t : consumers) t.join();
    EXPECT_EQ(got.size(), 1000u);
}

TEST(Sync, SemaphoreBoundsConcurrency) {
    util::Semaphore sem(3);
    std::atomic<int> inside{0}, peak{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 12; ++i)
        ts.emplace_back([&] {
            util::Semaphore::Permit p(sem);
            int now = ++inside;
            int prev = peak.load();
            while (now > prev && !peak.compare_exchange_weak(prev, now)) {}
            std::this_thread::sleep_for(2ms);
            --inside;
        });
    for (auto& t : ts) t.join();
    EXPECT_LE(peak.load(), 3);
    EXPECT_EQ(sem.available(), 3u);
}

TEST(Sync, TimeScaleDividesPeriods) {
    util::set_time_scale(100);
    EXPECT_EQ(util::scaled(15s), 150ms);
    util::set_time_scale(1);
    EXPECT_EQ(util::scaled(15s), 15s);
}

using GuardedDeathTest = ::testing::Test;
TEST(GuardedDeathTest, ExceptionUnderLockPoisonsIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            util::Guarded<int> store("store mutex poisoned", 0);
            try {
                auto lk = store.lock();
                *lk = 1;
                throw std::runtime_error("mid-update");
            } catch (...) {
            }
            auto again = store.lock();
        },
        "store mutex poisoned");
}
