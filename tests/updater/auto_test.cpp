// The automatic update task with an injected clock and sleeps, against the TLS update-feed fake:
// its periods, when a check is due (manual checks included), when it downloads, the setting that
// turns it off, and that it never installs.
#include <gtest/gtest.h>

#include "app/state.hpp"
#include "db/store.hpp"
#include "fakes/app_fakes.hpp"
#include "fakes/update_feed.hpp"
#include "fakes/update_package.hpp"
#include "feed_suite.hpp"
#include "pipeline/control.hpp"
#include "support/testkit.hpp"
#include "updater/auto.hpp"
#include "util/runtime.hpp"

using namespace vedeve;
using namespace vedeve::updater;
using namespace std::chrono_literals;
using std::chrono::seconds;

namespace {

const AutoPeriods kPeriods{20s, 600s, 21600s};

class AutoTask : public testkit::FeedSuite {
protected:
    static void SetUpTestSuite() {
        FeedSuite::SetUpTestSuite();
        package_ = "the package";
        feed_->serve_package("/p/auto", package_);
    }
    void SetUp() override {
        FeedSuite::SetUp();
        nothing_newer();
        auto store = db::Store::open((dir_ / "vedeve.db").string());
        ASSERT_TRUE(store) << store.error().display();
        state_ = std::make_shared<app::AppState>();
        state_->store = *store;
        updates_ = std::make_shared<Updates>(Config{feed_->feed_url(), key_->pubkey_base64()});
        state_->updates = updates_;
        t_.manage(state_);
        updates_->clock = [this] { return now_; };
        fakes::make_install_root(dir_ / "root", "0.2.7", "vusk-vedeve");
        updates_->locate = [this]() -> Result<InstallRoot, std::string> {
            return install_root_of(std::filesystem::canonical(dir_ / "root/current/bin/vusk-vedeve"));
        };
    }

    static void nothing_newer() { feed_->serve_feed(fakes::feed_json(VEDEVE_VERSION, std::nullopt, "https://x.invalid/p", "c2ln")); }
    static void newer() {
        feed_->serve_feed(fakes::feed_json("0.2.8", std::nullopt, feed_->url("/p/auto"), fakes::base64(key_->sign_bytes(package_))));
    }

    // Runs the task for `cycles` cycles; `between` runs in each pause, told the cycle's number.
    void run(int cycles, const AppTest& busy = [](const app::AppHandle&) { return false; },
             const std::function<void(int)>& between = {}) {
        int done = 0;
        run_auto(t_.app, updates_, auto_update_enabled, busy, kPeriods, [&](util::Clock::duration d) {
            sleeps_.push_back(d);
            if (d == kPeriods.pause) {
                ++done;
                checks_after_.push_back(feed_->requests(fakes::kFeedPath).size());
                if (between) between(done);
            }
            now_ += d;
            return done < cycles;
        });
    }
    std::size_t downloads() const { return feed_->requests("/p/auto").size(); }

    testkit::TempDir dir_;
    testkit::TestApp t_;
    std::shared_ptr<app::AppState> state_;
    std::shared_ptr<Updates> updates_;
    util::Clock::time_point now_ = util::Clock::time_point() + 1000h;
    std::vector<util::Clock::duration> sleeps_;
    std::vector<std::size_t> checks_after_;  // feed requests so far, at the end of each cycle

    static inline std::string package_;
};

TEST_F(AutoTask, WaitsTwentySecondsThenCyclesEveryTenMinutesAndChecksEverySixHours) {
    run(40);
    ASSERT_EQ(sleeps_.size(), 41u);
    EXPECT_EQ(sleeps_[0], 20s);
    for (std::size_t i = 1; i < sleeps_.size(); ++i) EXPECT_EQ(sleeps_[i], 600s);
    // Cycle n starts at 20 + 600·(n−1) s: checks at the first and at the first one ≥ 21600 s later
    // (cycle 37, at 21620 s).
    for (std::size_t cycle = 1; cycle <= 40; ++cycle)
        EXPECT_EQ(checks_after_[cycle - 1], cycle < 37 ? 1u : 2u) << "cycle " << cycle;
    EXPECT_TRUE(std::holds_alternative<state::UpToDate>(updates_->status()));
}

TEST_F(AutoTask, AManualCheckRestartsTheSixHourWait) {
    // A manual check in the pause after cycle 5, which ran at 2420 s.
    run(45, [](const app::AppHandle&) { return false; }, [&](int cycle) {
        if (cycle == 5) (void)updates_->check(t_.app);
    });
    EXPECT_EQ(checks_after_[5], 2u);
    // Not at cycle 37 (21620 s), but at the first cycle ≥ 2420 + 21600 s: cycle 41, at 24020 s.
    EXPECT_EQ(checks_after_[39], 2u);
    EXPECT_EQ(checks_after_[40], 3u);
    EXPECT_EQ(checks_after_[44], 3u);
}

TEST_F(AutoTask, AClockThatReadsEarlierThanTheLastCheckMeansNotDue) {
    run(3, [](const app::AppHandle&) { return false; }, [&](int) { now_ -= 2 * kPeriods.between; });
    EXPECT_EQ(checks_after_, (std::vector<std::size_t>{1, 1, 1}));
}

TEST_F(AutoTask, DownloadsAnAvailableUpdateOnlyWhileNoJobRunsAndNeverInstalls) {
    newer();
    bool busy = true;
    run(4, [&](const app::AppHandle&) { return busy; }, [&](int cycle) {
        if (cycle == 2) busy = false;
        // Nothing is downloaded while the job runs.
        if (cycle <= 2) {
            EXPECT_EQ(downloads(), 0u) << cycle;
        }
    });
    EXPECT_EQ(downloads(), 1u);
    EXPECT_EQ(checks_after_.back(), 1u);
    EXPECT_EQ(json::write(to_json(updates_->status())), R"({"state":"ready","version":"0.2.8"})");
    EXPECT_TRUE(t_.doubles.restarter->log().entries().empty());
}

TEST_F(AutoTask, AManualCheckThatLeftAnUpdateAvailableIsDownloadedWithoutACheck) {
    newer();
    (void)updates_->check(t_.app);  // the manual check: the automatic one is not due
    run(1);
    EXPECT_EQ(feed_->requests(fakes::kFeedPath).size(), 1u);
    EXPECT_EQ(downloads(), 1u);
}

TEST_F(AutoTask, OffMeansExactlyOffAndAFailedReadCountsAsOn) {
    newer();
    (void)updates_->check(t_.app);
    ASSERT_TRUE(state_->store->set_setting("auto_update", std::string("off")));
    run(3);
    EXPECT_EQ(feed_->requests(fakes::kFeedPath).size(), 1u);
    EXPECT_EQ(downloads(), 0u);
    EXPECT_TRUE(std::holds_alternative<state::Available>(updates_->status()));

    for (const char* value : {"Off", "OFF", "false", "0"}) {
        ASSERT_TRUE(state_->store->set_setting("auto_update", std::string(value)));
        EXPECT_TRUE(auto_update_enabled(t_.app)) << value;
    }
    ASSERT_TRUE(state_->store->set_setting("auto_update", std::string("off")));
    EXPECT_FALSE(auto_update_enabled(t_.app));
    ASSERT_TRUE(state_->store->lock()->execute_batch("DROP TABLE settings"));
    EXPECT_TRUE(auto_update_enabled(t_.app));
    // Turned on again (here by the failed read): the next cycle downloads.
    checks_after_.clear();
    run(1);
    EXPECT_EQ(downloads(), 1u);
}

TEST_F(AutoTask, TheBusyTestIsTheActiveJobTable) {
    EXPECT_FALSE(copy_job_running(t_.app));
    auto control = std::make_shared<pipeline::Control>(1);
    state_->active.lock()->emplace("job-1", control);
    EXPECT_TRUE(copy_job_running(t_.app));
    control->running = false;
    EXPECT_FALSE(copy_job_running(t_.app));
}

TEST(AutoPeriods, AreDividedByTheTimeScale) {
    util::set_time_scale(100);
    auto scaled = auto_periods();
    util::set_time_scale(1);
    EXPECT_EQ(scaled.first, 200ms);
    EXPECT_EQ(scaled.pause, 6s);
    EXPECT_EQ(scaled.between, 216s);
    auto plain = auto_periods();
    EXPECT_EQ(plain.first, 20s);
    EXPECT_EQ(plain.pause, 600s);
    EXPECT_EQ(plain.between, 21600s);
}

}  // namespace
