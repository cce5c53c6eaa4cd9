/*
 * Checks the threading helpers: tasks whose exceptions become error results, a group that returns
 * results as they finish, named threads, and the wake-up, queue, semaphore and lock types. The
 * tests force their order with tickets, queues and joins where they can, and use long waits mostly
 * as a bound for failure. A ticket is taken before the condition is checked or announced, so a
 * wake-up in between is not lost. The time scale and the thread starter outlive a single call, so
 * tests that change them put them back.
 */
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/testkit.hpp"
#include "util/runtime.hpp"
#include "util/sync.hpp"

using namespace vedeve;
using namespace std::chrono_literals;

TEST(Runtime, CrashedBodiesBecomeNamedMessages) {
    // The body only throws, so its return type has to be spelled out; it would otherwise be
    // deduced as void.
    auto thrown = util::spawn_blocking("Copy task", []() -> Result<int> { throw std::runtime_error("boom"); });
    auto r = thrown.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Copy task crashed: boom");

    // An int has no message to quote, so the error falls back to a fixed text.
    auto odd = util::guard_crash("Sort", [] { throw 42; });
    EXPECT_EQ(odd.error().display(), "Sort crashed: unknown exception");

    auto fine = util::spawn_blocking("Copy task", [] { return 7; }).get();
    EXPECT_EQ(*fine, 7);
}

TEST(Runtime, TaskGroupYieldsInCompletionOrder) {
    util::TaskGroup<int> group;
    util::Notify release_first;
    // Taken before the task starts. The slow task can finish only after the notify below, which
    // comes after the first result, so the order does not depend on scheduling.
    auto ticket = release_first.prepare();
    group.spawn("slow", [&] {
        release_first.wait(ticket, 5s);
        return 1;
    });
    group.spawn("fast", [] { return 2; });
    // The outer value says whether the group still had a task to hand out, the inner one whether
    // that task succeeded. Once both results are taken, the outer one is empty.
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
            // The ticket comes before the increment. If the last task arrived and notified between
            // this task's increment and its wait, the wake-up would otherwise be lost.
            auto t = all_in.prepare();
            if (++arrived == 20) all_in.notify_waiters();
            else all_in.wait(t, 10s);
            // On a pool fixed at, say, 4 threads, the first four would time out and return 4, so a
            // 20 from each task shows that all of them were running together.
            return arrived.load();
        });
    }
    while (auto r = group.next()) EXPECT_EQ(**r, 20);
}

TEST(Sync, NotifyArmedBeforeReadNeverMissesAWake) {
    util::Notify n;
    auto ticket = n.prepare();
    n.notify_waiters();  // fires between the read and the wait
    // A zero wait cannot receive a later wake-up; it only reports that the ticket was already
    // signalled. The next line takes a new ticket, which the earlier broadcast must not satisfy.
    EXPECT_TRUE(n.wait(ticket, 0ms));
    EXPECT_FALSE(n.wait(n.prepare(), 10ms));
    n.notify_one();  // nobody waiting: a permit is kept for the next wait, and for it alone
    EXPECT_TRUE(n.wait(n.prepare(), 0ms));
    EXPECT_FALSE(n.wait(n.prepare(), 10ms));
}

TEST(Sync, NotifyOneThatAWaiterTookLeavesNothingStored) {
    // The waiter is blocked, or has armed and is about to block: either way the wake-up is its.
    for (int round = 0; round < 50; ++round) {
        util::Notify n;
        // The queue only signals that the ticket exists. Without it, notify_one could run before
        // the waiter has armed and would rightly store a permit.
        util::ClosableQueue<util::Notify::Ticket> armed;
        std::atomic<bool> woken{false};
        std::thread waiter([&] {
            auto ticket = n.prepare();
            (void)armed.push(ticket);
            woken = n.wait(ticket, 10s);
        });
        ASSERT_TRUE(armed.pop_for(10s));
        n.notify_one();
        waiter.join();
        ASSERT_TRUE(woken) << round;
        EXPECT_FALSE(n.wait(n.prepare(), 1ms)) << "round " << round << ": the wake-up was kept a second time";
    }
}

TEST(Sync, ClosableQueueTimedPopTellsAnItemATimeOutAndTheClose) {
    util::ClosableQueue<int> q;
    auto empty = q.pop_for(5ms);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), util::PopEnd::TimedOut);

    ASSERT_TRUE(q.push(1));
    auto one = q.pop_for(0ms);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, 1);

    // A waiting pop takes an item pushed from another thread, and a waiting pop ends at the close.
    std::thread producer([&] { (void)q.push(2); });
    auto two = q.pop_for(10s);
    producer.join();
    ASSERT_TRUE(two);
    EXPECT_EQ(*two, 2);
    // Tells the main thread that the consumer is about to pop. If the main thread is not waiting
    // yet, the permit is kept for it.
    util::Notify popping;
    std::atomic<util::Clock::rep> waited{0};
    std::thread consumer([&] {
        popping.notify_one();
        auto start = util::Clock::now();
        auto ended = q.pop_for(10s);
        waited = (util::Clock::now() - start).count();
        EXPECT_FALSE(ended);
        if (!ended) {
            EXPECT_EQ(ended.error(), util::PopEnd::Closed);
        }
    });
    EXPECT_TRUE(popping.wait(popping.prepare(), 10s));
    q.close();
    consumer.join();
    // Well under the 10 s of the pop, so it was the close that ended the wait and not the
    // time-out.
    EXPECT_LT(util::Clock::duration(waited.load()), 5s);

    // Items pushed before the close are still handed out, then the close is told.
    util::ClosableQueue<int> draining;
    ASSERT_TRUE(draining.push(3));
    draining.close();
    auto three = draining.pop_for(0ms);
    ASSERT_TRUE(three);
    EXPECT_EQ(*three, 3);
    auto closed = draining.pop_for(10s);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), util::PopEnd::Closed);
}

// The names of this process's threads, as the system shows them.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread may end while the directory is being read; its name can then not be read and it
        // is skipped.
        if (std::getline(comm, name)) names.push_back(name);
    }
    return names;
}

TEST(Runtime, SpawnedThreadsCarryTheirLabelAsTheSystemName) {
    util::ClosableQueue<int> started;
    util::Notify release;
    auto ticket = release.prepare();
    for (const char* label : {"Progress ticker loop", "cull-sort"}) {
        ASSERT_TRUE(util::spawn_thread(label, [&] {
            (void)started.push(1);
            release.wait(ticket, 10s);
        }));
        // Waits until the thread runs its own body. Both threads are then held by the ticket, so
        // they still exist when the names are read.
        ASSERT_TRUE(started.pop_for(10s)) << label;
    }
    auto names = thread_names();
    release.notify_waiters();
    for (const char* expected : {"Progress ticker", "cull-sort"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
}

TEST(Runtime, ThreadNamesKeepFifteenBytesAndWholeCharacters) {
    struct Case {
        // Lengths count UTF-8 bytes. "Command executor" has 16 and loses one. In
        // "Sortierungs-Prüfung" the ü takes bytes 15 and 16, so the cut falls back to 14.
        // "Bildüberprüfu" is 13 characters but exactly 15 bytes.
        std::string label, name;
    } cases[] = {
        {"", ""},
        {"cull-mirror", "cull-mirror"},
        {"exactly fifteen", "exactly fifteen"},
        {"Command executor", "Command executo"},
        {"Sortierungs-Prüfung", "Sortierungs-Pr"},  // byte 15 is inside "ü"
        {"Copy tasks 12 — x", "Copy tasks 12 "},     // and inside the dash
        {"Bildüberprüfung", "Bildüberprüfu"},
    };
    for (const auto& c : cases) {
        auto name = util::thread_name(c.label);
        EXPECT_EQ(name, c.name) << c.label;
        EXPECT_LE(name.size(), 15u) << c.label;
    }
}

TEST(Runtime, AThreadThatCannotStartIsAnErrorAndItsBodyNeverRuns) {
    std::atomic<bool> ran{false};
    Result<void> started;
    {
        // The replacement starter is in force only within this block, so the result is declared
        // outside it to be checked afterwards.
        testkit::ThreadStarterSwap failing(testkit::refuse_thread_start);
        started = util::spawn_thread("Job runner", [&] { ran = true; });
    }
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().display(), "Couldn't start Job runner: Resource temporarily unavailable");
    EXPECT_FALSE(ran);

    // The real starter is back.
    util::ClosableQueue<int> done;
    ASSERT_TRUE(util::spawn_thread("after", [&] { (void)done.push(1); }));
    EXPECT_TRUE(done.pop_for(10s));
}

TEST(Sync, ClosableQueueDrainsThenEnds) {
    util::ClosableQueue<int> q;
    std::vector<std::thread> consumers;
    std::mutex m;
    // A multiset keeps duplicates, so an item handed out twice would push the count above 1000,
    // just as a lost one would leave it below.
    std::multiset<int> got;
    for (int c = 0; c < 4; ++c)
        consumers.emplace_back([&] {
            // pop returns nothing only when the queue is closed and empty, so items pushed before
            // the close are still taken by some consumer.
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
            // The permit is released at the end of the body, after the counter has gone down, so
            // the counter never includes a thread that no longer holds one.
            util::Semaphore::Permit p(sem);
            int now = ++inside;
            int prev = peak.load();
            // Raises the peak without a lock. A failed exchange loads the current peak into prev,
            // and the loop ends once that is at least as high as this thread's count.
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
    // The scale applies beyond this test, so it goes back to 1 and later tests get real periods
    // again.
    util::set_time_scale(1);
    EXPECT_EQ(util::scaled(15s), 15s);
}

using GuardedDeathTest = ::testing::Test;
TEST(GuardedDeathTest, ExceptionUnderLockPoisonsIt) {
    // This style runs the statement in a freshly started process, which matters because earlier
    // tests may have left threads running in this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            util::Guarded<int> store("store mutex poisoned", 0);
            try {
                auto lk = store.lock();
                *lk = 1;
                // The exception leaves the scope while the lock is held and is then swallowed, so
                // it does not end the process itself. The death must come from the next lock(),
                // with the message given to the constructor.
                throw std::runtime_error("mid-update");
            } catch (...) {
            }
            auto again = store.lock();
        },
        "store mutex poisoned");
}
