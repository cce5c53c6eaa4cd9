// The judge's two process-wide signals: PROGRESS wakes only the waits of the moment, FINISHED
// keeps one wake-up for the next wait when nobody waits, however often it is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "judge/signals.hpp"

using namespace vedeve;
using namespace std::chrono_literals;

namespace {

// Starts a wait on `signal` (armed now) on another thread; true when it was woken.
std::future<bool> waiter(util::Notify& signal, util::Clock::duration limit) {
    auto ticket = signal.prepare();
    return std::async(std::launch::async, [&signal, ticket, limit] { return signal.wait(ticket, limit); });
}

bool woken_within(util::Notify& signal, util::Clock::duration limit) { return signal.wait(signal.prepare(), limit); }

}  // namespace

TEST(JudgeSignals, ProgressWakesTheWaitersOfTheMomentAndIsNotKept) {
    auto waiting = waiter(judge::PROGRESS, 60s);
    judge::photo_analysed();
    EXPECT_TRUE(waiting.get());
    // Sent while nobody waits: nobody wakes later.
    judge::photo_analysed();
    EXPECT_FALSE(woken_within(judge::PROGRESS, 100ms));
}

TEST(JudgeSignals, FinishedKeepsOneWakeUpForTheNextWait) {
    // Two sends while nobody waits end the next wait once, not twice.
    judge::verdicts_stored();
    judge::verdicts_stored();
    EXPECT_TRUE(woken_within(judge::FINISHED, 60s));
    EXPECT_FALSE(woken_within(judge::FINISHED, 100ms));
    // A send that a waiter takes is not kept for a later wait.
    auto waiting = waiter(judge::FINISHED, 60s);
    judge::verdicts_stored();
    EXPECT_TRUE(waiting.get());
    EXPECT_FALSE(woken_within(judge::FINISHED, 100ms));
}
