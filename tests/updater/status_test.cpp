// The update state and its status document: the JSON form of every state, exactly one event per
// `set`, the event's payload as "update_status" answers it, the configuration seam, and the
// arrival order of the inner lock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "fakes/app_fakes.hpp"
#include "platform/remotes.hpp"
#include "updater/updates.hpp"

using namespace vedeve;
using namespace vedeve::updater;
using json::Json;

namespace {

// Tests that use this only set and read states. The host can't resolve, as ".invalid" is a
// reserved name, and the key is just a non-empty text.
Config some_config() { return Config{"https://updates.example.invalid/vedeve/latest.json", "key"}; }

TEST(UpdateStatus, EveryStateIsOneCompactObjectWithStateFirstAndNullsWritten) {
    // The large number is the greatest 64-bit unsigned value, 2^64 - 1. It would come out changed
    // if a byte count passed through a double or a signed integer on its way to the text.
    const std::pair<UpdateStatus, const char*> cases[] = {
        {state::NotConfigured{}, R"({"state":"notConfigured"})"},
        {state::Idle{}, R"({"state":"idle"})"},
        {state::Checking{}, R"({"state":"checking"})"},
        {state::UpToDate{"2026-12-16T10:00:00Z"}, R"({"state":"upToDate","checkedAt":"2026-12-16T10:00:00Z"})"},
        {state::Available{"0.2.8", std::nullopt}, R"({"state":"available","version":"0.2.8","notes":null})"},
        {state::Available{"0.2.8", "Faster \"offload\""},
         R"({"state":"available","version":"0.2.8","notes":"Faster \"offload\""})"},
        {state::Downloading{"0.2.8", 0, std::nullopt},
         R"({"state":"downloading","version":"0.2.8","downloaded":0,"total":null})"},
        {state::Downloading{"0.2.8", 18446744073709551615ull, 18446744073709551615ull},
         R"({"state":"downloading","version":"0.2.8","downloaded":18446744073709551615,"total":18446744073709551615})"},
        {state::Ready{"0.2.8"}, R"({"state":"ready","version":"0.2.8"})"},
        {state::Failed{"Couldn't check for updates: x"}, R"({"state":"failed","message":"Couldn't check for updates: x"})"},
    };
    // Comparing the written text rather than parsed values makes key order, spacing and explicit
    // nulls part of the check.
    for (const auto& [status, text] : cases) EXPECT_EQ(json::write(to_json(status)), text);
}

TEST(Updates, StartsIdleAndWithoutConfigurationAnswersNotConfigured) {
    Updates configured(some_config());
    EXPECT_EQ(configured.status(), UpdateStatus(state::Idle{}));
    Updates bare(std::nullopt);
    EXPECT_EQ(bare.status(), UpdateStatus(state::NotConfigured{}));
}

// Each status is set twice in a row, so events 1 and 3 are the repeats. An updater that dropped
// unchanged states would emit two events instead of four.
TEST(Updates, EverySetEmitsExactlyOneEventAlsoWhenTheStatusRepeats) {
    testkit::TestApp t;
    Updates u(some_config());
    const UpdateStatus checking = state::Checking{};
    const UpdateStatus downloading = state::Downloading{"0.2.8", 10, std::nullopt};
    u.set(t.app, checking);
    u.set(t.app, checking);
    u.set(t.app, downloading);
    u.set(t.app, downloading);
    auto events = t.emitter->events();
    // This has to stop the test on failure, because the lines below index into the list.
    ASSERT_EQ(events.size(), 4u);
    for (const auto& e : events) EXPECT_EQ(e.name, "update-status");
    EXPECT_EQ(json::write(events[1].payload), R"({"state":"checking"})");
    EXPECT_EQ(json::write(events[3].payload), R"({"state":"downloading","version":"0.2.8","downloaded":10,"total":null})");
    EXPECT_EQ(u.status(), downloading);
}

TEST(Updates, UpdateStatusAnswersTheSameTextAsTheEventOfTheSameStatus) {
    testkit::TestApp t;
    auto state = std::make_shared<app::AppState>();
    state->updates = std::make_shared<Updates>(some_config());
    t.manage(state);
    app::Dispatcher d{t.app, app::command_table()};

    // No status has been set yet, so this answer comes from the starting state and not from an
    // earlier event.
    auto first = d.call("update_status");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(json::write(*first), R"({"state":"idle"})");

    for (const UpdateStatus& s : {UpdateStatus(state::Available{"0.2.8", std::nullopt}),
                                  UpdateStatus(state::Downloading{"0.2.8", 5, 100}),
                                  UpdateStatus(state::Failed{"The update was rejected and not kept: x"})}) {
        // The status is set directly on the shared object and read back through the command. The
        // last event is then the one this call emitted, and both texts must agree.
        state->updates->set(t.app, s);
        auto answer = d.call("update_status");
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(json::write(*answer), json::write(t.emitter->events().back().payload));
    }
}

TEST(Updates, UpdateStatusOfAStateWithoutUpdatesIsNotConfigured) {
    testkit::TestApp t;
    // The state managed here is given no updater, and the command must still answer with a status
    // rather than an error.
    t.manage();
    app::Dispatcher d{t.app, app::command_table()};
    auto answer = d.call("update_status");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(json::write(*answer), R"({"state":"notConfigured"})");
}

TEST(UpdateConfiguration, AnEmptyHostOrKeyLeavesNoConfiguration) {
    EXPECT_FALSE(configuration("", "key"));
    EXPECT_FALSE(configuration("https://updates.example.invalid", ""));
    EXPECT_FALSE(configuration("", ""));
    auto c = configuration("https://updates.example.invalid", "key");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->endpoint, "https://updates.example.invalid/vedeve/latest.json");
    EXPECT_EQ(c->pubkey, "key");
    // A slash at the end of the host must not be doubled: the result has "8443/vedeve", not
    // "8443//vedeve".
    EXPECT_EQ(configuration("https://127.0.0.1:8443/", "key")->endpoint, "https://127.0.0.1:8443/vedeve/latest.json");
}

TEST(UpdateConfiguration, ThisBuildHasNoKeySoItsStateIsNotConfigured) {
    // The repository's default build carries no updater key.
    EXPECT_EQ(built_in_pubkey(), "");
    EXPECT_EQ(manage()->status(), UpdateStatus(state::NotConfigured{}));
}

TEST(UpdateConfiguration, AReplacedKeyAndTheUpdateHostMakeTheConfiguration) {
    ::setenv("VUSK_VEDEVE_UPDATE_URL", "https://127.0.0.1:4443", 1);
    // The key is shared by the whole process. Both results are taken while it is replaced, and it
    // is emptied again before the first ASSERT, so a failing check can't leave it set for later
    // tests.
    replace_pubkey("some key text");
    auto c = configuration();
    auto updates = manage();
    replace_pubkey("");
    // The address is still set at this point, so the empty key alone must be enough to leave no
    // configuration.
    EXPECT_FALSE(configuration());
    ::setenv("VUSK_VEDEVE_UPDATE_URL", std::string(platform::kClosedPort).c_str(), 1);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->endpoint, "https://127.0.0.1:4443/vedeve/latest.json");
    EXPECT_EQ(c->pubkey, "some key text");
    // The updater was made while the key was there and stays Idle after the key is gone.
    EXPECT_EQ(updates->status(), UpdateStatus(state::Idle{}));
}

TEST(FifoMutex, WaitersAreServedInArrivalOrder) {
    util::FifoMutex m;
    std::vector<int> order;
    std::vector<std::thread> threads;
    {
        // Holding the lock while the threads start forces all eight to queue, so the order they
        // are served in depends on the mutex alone.
        std::unique_lock held(m);
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&, i] {
                std::unique_lock lk(m);
                // The list needs no lock of its own, as it is changed only while m is held.
                order.push_back(i);
            });
            // The next waiter arrives only once this one has queued.
            while (m.taken() < static_cast<std::uint64_t>(i) + 2) std::this_thread::yield();
        }
    }
    // The joins come after the block that holds the lock has ended. Inside it they would wait
    // forever for threads that are themselves waiting for m.
    for (auto& th : threads) th.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // The holder and the waiters are all counted: with i = 0 the loop above waits for 2, the main
    // thread and the first waiter. Once everyone has released, the count must be back at zero.
    EXPECT_EQ(m.taken(), 0u);
}

TEST(Updates, TheInnerStateStartsEmpty) {
    Updates u(some_config());
    auto inner = u.inner();
    EXPECT_FALSE(inner->update);
    EXPECT_FALSE(inner->package);
    EXPECT_EQ(inner->work, Work::None);
    EXPECT_FALSE(inner->last_check);
}

}  // namespace
