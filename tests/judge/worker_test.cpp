// The judge worker's loop in-process, with its own progress signal, a model manager, an injected
// clock and scripted passes: when passes run, what the loop prints, when the model server is
// stopped for idleness, and which signals end a wait.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "judge/worker.hpp"
#include "llama/llama.hpp"
#include "models/catalogue.hpp"
#include "models/manager.hpp"
#include "support/testkit.hpp"

using namespace vedeve;
using namespace std::chrono_literals;

namespace {

// A child that stands for a running model server.
pid_t sleeper() {
    // The child turns into `sleep 60`, so it ends by itself after a minute even if nothing stops
    // it. If exec fails, _exit leaves the forked copy without running the test program's exit
    // handlers.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Runs judge::worker_loop on its own thread with hooks that record into this object. The hooks
// capture `this`, so the destructor must join the thread before the members go. Set `answers` and
// `during` before start(), because the loop thread reads them from its first pass.
struct Worker {
    testkit::TempDir dir;
    std::shared_ptr<models::Manager> manager = models::Manager::create(dir / "models");
    std::shared_ptr<llama::Llama> llama = llama::Llama::create(manager, dir / "none", std::nullopt);
    util::Notify progress;
    // Declared after `llama`, which its initialiser reads. Tests move offset_s to reach the
    // 180-second limit without waiting for it.
    util::Clock::time_point base = llama->last_use();
    std::atomic<std::int64_t> offset_s{0};  // the injected clock: the server's creation plus this

    // Guards lines, starts, ends, running_at_start and answers, which the loop thread changes
    // while the test reads.
    std::mutex m;
    std::vector<std::string> lines;
    std::vector<util::Clock::time_point> starts, ends;  // of each pass, real time
    std::vector<bool> running_at_start;
    // What each pass answers, in turn (0 once they run out), and what it does first.
    std::deque<Result<std::uint64_t, std::string>> answers;
    std::function<void(std::size_t turn)> during;

    std::atomic<bool> stopping{false};
    std::atomic<bool> finished{false};
    std::thread thread;

    explicit Worker(bool ready = true) {
        if (ready) manager->set(models::GEMMA.id, models::ModelState::ready());
    }

    void start(util::Clock::duration period) {
        judge::WorkerLoop loop;
        loop.period = period;
        loop.idle_limit = 180s;
        loop.now = [this] { return base + std::chrono::seconds(offset_s.load()); };
        loop.progress = &progress;
        loop.log = [this](std::string_view line) {
            std::lock_guard lk(m);
            lines.emplace_back(line);
        };
        loop.pass = [this]() -> Result<std::uint64_t, std::string> {
            std::size_t turn;
            Result<std::uint64_t, std::string> answer = std::uint64_t{0};
            {
                std::lock_guard lk(m);
                starts.push_back(util::Clock::now());
                running_at_start.push_back(llama->running());
                turn = starts.size();
                if (!answers.empty()) {
                    answer = answers.front();
                    answers.pop_front();
                }
            }
            // Called without the lock: std::mutex is not recursive, so a hook that called passes()
            // would otherwise deadlock.
            if (during) during(turn);
            std::lock_guard lk(m);
            // Stamped after `during`, so starts[1] - ends[0] measures the wait between passes and
            // not the hook.
            ends.push_back(util::Clock::now());
            return answer;
        };
        loop.stop = [this] { return stopping.load(); };
        thread = std::thread([this, loop] {
            judge::worker_loop(*llama, *manager, loop);
            finished = true;
        });
    }

    ~Worker() {
        // The loop returns right after its next wait.
        stopping = true;
        // A wake-up sent while the loop is not waiting is lost, so both signals are repeated until
        // the loop has returned. After a single send, a 600-second period could hold up the join.
        while (thread.joinable() && !finished) {
            progress.notify_waiters();
            manager->signal();
            std::this_thread::sleep_for(5ms);
        }
        if (thread.joinable()) thread.join();
        llama->stop();
    }

    std::size_t passes() {
        std::lock_guard lk(m);
        return ends.size();
    }
    // True once `n` passes have ended, poking the loop with `poke` meanwhile.
    bool until_passes(std::size_t n, const std::function<void()>& poke = {}, std::chrono::milliseconds limit = 5000ms) {
        for (auto end = util::Clock::now() + limit; util::Clock::now() < end;) {
            if (passes() >= n) return true;
            if (poke) poke();
            std::this_thread::sleep_for(5ms);
        }
        return passes() >= n;
    }
};

}  // namespace

TEST(JudgeWorker, TheServerIsStoppedAtTheFirstTurnAtOrAfter180SecondsUnused) {
    Worker w;
    w.llama->adopt(sleeper());
    w.offset_s = 179;
    // The second pass moves the clock on; each pass notes whether the server still ran.
    w.during = [&](std::size_t turn) {
        // Turns 1 and 2 start at 179 seconds with the server running. Turn 3 reads 180 and the
        // idle stop comes before its pass, which gives true, true, false.
        if (turn == 2) w.offset_s = 180;
    };
    w.start(60s);
    auto poke = [&] { w.progress.notify_waiters(); };
    ASSERT_TRUE(w.until_passes(3, poke));
    std::lock_guard lk(w.m);
    EXPECT_EQ(w.running_at_start, (std::vector<bool>{true, true, false}));
}

TEST(JudgeWorker, AServerUsedLaterThanTheClockReadsIsLeftRunning) {
    Worker w;
    w.llama->adopt(sleeper());
    // The last use now lies 5 seconds ahead of the clock; that negative idle time must not count
    // as a long one.
    w.offset_s = -5;
    w.start(60s);
    ASSERT_TRUE(w.until_passes(2, [&] { w.progress.notify_waiters(); }));
    EXPECT_TRUE(w.llama->running());
}

TEST(JudgeWorker, AnalysedPhotosAndModelChangesStartATurnAtOnce) {
    Worker w;
    // Far longer than the 5 seconds until_passes allows, so passes 2 and 3 can come only from the
    // signals.
    w.start(600s);
    ASSERT_TRUE(w.until_passes(1));
    ASSERT_TRUE(w.until_passes(2, [&] { w.progress.notify_waiters(); }));
    ASSERT_TRUE(w.until_passes(3, [&] { w.manager->signal(); }));
}

TEST(JudgeWorker, ASignalDuringAPassDoesNotShortenTheNextWait) {
    Worker w;
    w.during = [&](std::size_t turn) {
        if (turn != 1) return;
        w.progress.notify_waiters();
        w.manager->signal();
    };
    w.start(800ms);
    ASSERT_TRUE(w.until_passes(2));
    std::lock_guard lk(w.m);
    // Had either signal been kept, the second pass would start at once. The bound sits 100ms under
    // the 800ms period as slack for timing.
    EXPECT_GE(w.starts[1] - w.ends[0], 700ms);
}

TEST(JudgeWorker, ACrashIsPrintedAndTheNextTurnFollowsAfterThePeriod) {
    Worker w;
    // The third pass answers 0, which prints nothing; waiting for it ensures that the line for the
    // 3 verdicts is already in `lines`.
    w.answers = {Result<std::uint64_t, std::string>(Err(std::string("boom"))), std::uint64_t{3}, std::uint64_t{0}};
    w.start(300ms);
    ASSERT_TRUE(w.until_passes(3));
    std::lock_guard lk(w.m);
    EXPECT_GE(w.starts[1] - w.ends[0], 250ms);
    EXPECT_EQ(w.lines, (std::vector<std::string>{"judge: worker crashed: boom", "judge: 3 verdicts"}));
}

TEST(JudgeWorker, WithoutTheModelOnlyTheIdleStopRunsUntilTheModelIsReady) {
    Worker w(false);
    w.llama->adopt(sleeper());
    w.offset_s = 180;
    w.start(50ms);
    // Nothing pokes the loop here: the 50ms period alone brings the turn that stops the server,
    // within about 5 seconds.
    for (int i = 0; i < 500 && w.llama->running(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(w.llama->running());
    EXPECT_EQ(w.passes(), 0u);
    w.manager->set(models::GEMMA.id, models::ModelState::ready());
    EXPECT_TRUE(w.until_passes(1, [&] { w.manager->signal(); }));
}
