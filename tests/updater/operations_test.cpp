// Check, download and install of the update state against the TLS update-feed fake with real
// minisign signatures: the statuses and events of each step, the fixed failure texts, what a
// failed step keeps, the rate of progress reports under an injected clock, and the arrival order
// of the operations on the inner lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fakes/app_fakes.hpp"
#include "fakes/update_feed.hpp"
#include "feed_suite.hpp"
#include "updater/updates.hpp"

using namespace vedeve;
using namespace vedeve::updater;
using namespace std::chrono_literals;

namespace {

class Operations : public testkit::FeedSuite {
protected:
    void SetUp() override {
        FeedSuite::SetUp();
        feed_->serve_feed(fakes::feed_json(VEDEVE_VERSION, std::nullopt, feed_->url("/p/none"), "c2ln"));
    }

    std::shared_ptr<Updates> updates(std::string pubkey = {}) {
        return std::make_shared<Updates>(Config{feed_->feed_url(), pubkey.empty() ? key_->pubkey_base64() : pubkey});
    }
    // Offers 0.2.8 at `path`, serving `bytes` there signed by `signature`.
    static void offer(const std::string& path, const std::string& bytes, const std::string& signature,
                      fakes::Faults faults = {}) {
        feed_->serve_package(path, bytes, faults);
        feed_->serve_feed(fakes::feed_json("0.2.8", "Faster offload.", feed_->url(path), fakes::base64(signature)));
    }
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& e : t_.emitter->events()) {
            EXPECT_EQ(e.name, "update-status");
            out.push_back(json::write(e.payload));
        }
        return out;
    }
    static std::string text(const UpdateStatus& s) { return json::write(to_json(s)); }

    testkit::TestApp t_;
};

TEST_F(Operations, ACheckFindsANewerVersionOrNothingAndDropsThePendingUpdateThen) {
    auto u = updates();
    offer("/p/a", "x", "sig");
    EXPECT_EQ(text(u->check(t_.app)), R"({"state":"available","version":"0.2.8","notes":"Faster offload."})");
    EXPECT_EQ(events(), (std::vector<std::string>{R"({"state":"checking"})",
                                                  R"({"state":"available","version":"0.2.8","notes":"Faster offload."})"}));
    EXPECT_TRUE(u->inner()->last_check);

    feed_->serve_feed(fakes::feed_json(VEDEVE_VERSION, std::nullopt, feed_->url("/p/a"), "c2ln"));
    auto same = u->check(t_.app);
    ASSERT_TRUE(std::holds_alternative<state::UpToDate>(same)) << text(same);
    EXPECT_EQ(std::get<state::UpToDate>(same).checked_at.size(), 20u);
    EXPECT_EQ(u->status(), same);
    const auto before = t_.emitter->events().size();
    auto download = u->download(t_.app);
    ASSERT_FALSE(download);
    EXPECT_EQ(download.error().display(), "Check for updates first");
    EXPECT_EQ(t_.emitter->events().size(), before);
}

TEST_F(Operations, AFailedCheckSaysWhyAndKeepsAnEarlierPendingUpdate) {
    auto u = updates();
    const std::string plain = "http://127.0.0.1:9/p/a";
    struct Case {
        std::string feed;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {fakes::feed_json("0.2.9", std::nullopt, plain, "c2ln"), 200,
         "The update feed points at a download that isn't https. It was ignored."},
        {"{}", 500, "Couldn't check for updates: The update feed answered with status: 500 Internal Server Error"},
        {fakes::feed_json("../../x", std::nullopt, feed_->url("/p/b"), "c2ln"), 200,
         "Couldn't check for updates: The update feed's version \"../../x\" is not a semantic version: expected "
         "MAJOR.MINOR.PATCH"},
    };
    for (const auto& c : cases) {
        offer("/p/a", "x", "sig");
        ASSERT_TRUE(std::holds_alternative<state::Available>(u->check(t_.app)));
        feed_->serve_feed(c.feed, c.status);
        EXPECT_EQ(text(u->check(t_.app)), text(state::Failed{c.message}));
        EXPECT_EQ(text(u->status()), text(state::Failed{c.message}));
        // The update of the earlier check is still the one a download fetches.
        auto inner = u->inner();
        ASSERT_TRUE(inner->update) << c.message;
        EXPECT_EQ(inner->update->version, "0.2.8");
        EXPECT_EQ(inner->update->url.href(), feed_->url("/p/a"));
    }
    // With no earlier update, a feed version that is no semantic version leaves none.
    auto fresh = updates();
    feed_->serve_feed(fakes::feed_json("../../x", std::nullopt, feed_->url("/p/b"), "c2ln"));
    EXPECT_TRUE(std::holds_alternative<state::Failed>(fresh->check(t_.app)));
    EXPECT_FALSE(fresh->inner()->update);
}

TEST_F(Operations, AddressAndKeyFaultsFailBeforeAnyRequest) {
    const std::pair<Config, std::string> cases[] = {
        {Config{"not a url", key_->pubkey_base64()}, "Update address is invalid: "},
        {Config{"http://127.0.0.1:9/vedeve/latest.json", key_->pubkey_base64()}, "The update address must use https"},
        {Config{feed_->feed_url(), "not a key"}, "The updater public key is invalid: "},
    };
    for (const auto& [config, message] : cases) {
        Updates u(config);
        auto got = u.check(t_.app);
        ASSERT_TRUE(std::holds_alternative<state::Failed>(got)) << message;
        EXPECT_EQ(std::get<state::Failed>(got).message.rfind(message, 0), 0u) << text(got);
    }
    EXPECT_TRUE(feed_->requests(fakes::kFeedPath).empty());

    // Without a configuration: nothing asked, nothing stored, nothing emitted.
    Updates bare(std::nullopt);
    EXPECT_EQ(bare.check(t_.app), UpdateStatus(state::NotConfigured{}));
    EXPECT_FALSE(bare.inner()->last_check);
    EXPECT_EQ(t_.emitter->events().size(), 6u);  // checking and failed, for each case
}

TEST_F(Operations, BothSignatureKindsGiveReadyAndAHeldPackageEndsChecksAndDownloads) {
    const auto data = fakes::package_bytes(200'000);
    for (bool legacy : {false, true}) {
        auto u = updates();
        offer("/p/signed", data, key_->sign_bytes(data, legacy));
        ASSERT_TRUE(std::holds_alternative<state::Available>(u->check(t_.app)));
        auto got = u->download(t_.app);
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_EQ(text(*got), R"({"state":"ready","version":"0.2.8"})");
        {
            auto inner = u->inner();
            ASSERT_TRUE(inner->bytes);
            EXPECT_TRUE(*inner->bytes == data);
        }
        // Held: no request, no event, and the time of the last check stays.
        feed_->service().clear_log();
        const auto emitted = t_.emitter->events().size();
        const auto last = u->inner()->last_check;
        EXPECT_EQ(text(u->check(t_.app)), R"({"state":"ready","version":"0.2.8"})");
        auto again = u->download(t_.app);
        ASSERT_TRUE(again);
        EXPECT_EQ(text(*again), R"({"state":"ready","version":"0.2.8"})");
        EXPECT_EQ(u->inner()->last_check, last);
        EXPECT_EQ(t_.emitter->events().size(), emitted);
        EXPECT_TRUE(feed_->service().log().empty());
    }
}

TEST_F(Operations, ARejectedPackageIsNotKeptAndThePendingUpdateStays) {
    const auto data = fakes::package_bytes(100'000);
    const auto signature = key_->sign_bytes(data);
    std::string flipped = data;
    flipped[777] ^= 0x20;
    std::string edited = signature;
    edited.replace(edited.find("timestamp:0"), 11, "timestamp:1");
    // The global signature is the last line: one of its characters changed.
    std::string damaged = signature;
    const auto last_line = damaged.rfind('\n', damaged.size() - 2) + 1;
    damaged[last_line + 5] = damaged[last_line + 5] == 'A' ? 'B' : 'A';
    const std::pair<std::string, std::string> cases[] = {
        {"flipped", "The update's signature doesn't match the package"},
        {"other key", "The update was signed with another key ("},
        {"edited", "The update's trusted comment doesn't match its global signature"},
        {"damaged", "The update's"},
        {"missing", "Download request failed with status: 404 Not Found"},
    };
    for (const auto& [which, reason] : cases) {
        auto u = updates();
        if (which == "flipped") offer("/p/bad", flipped, signature);
        if (which == "other key") offer("/p/bad", data, other_->sign_bytes(data));
        if (which == "edited") offer("/p/bad", data, edited);
        if (which == "damaged") offer("/p/bad", data, damaged);
        if (which == "missing") {
            offer("/p/bad", data, signature);
            feed_->serve_feed(fakes::feed_json("0.2.8", std::nullopt, feed_->url("/p/gone"), fakes::base64(signature)));
        }
        ASSERT_TRUE(std::holds_alternative<state::Available>(u->check(t_.app))) << which;
        auto got = u->download(t_.app);
        ASSERT_TRUE(got) << which;
        ASSERT_TRUE(std::holds_alternative<state::Failed>(*got)) << which << ": " << text(*got);
        const auto& message = std::get<state::Failed>(*got).message;
        EXPECT_EQ(message.rfind("The update was rejected and not kept: " + reason, 0), 0u) << which << ": " << message;
        if (which == "missing") {
            EXPECT_EQ(message, "The update was rejected and not kept: Download request failed with status: 404 Not Found");
        }
        EXPECT_FALSE(u->inner()->bytes) << which;
        EXPECT_TRUE(u->inner()->update) << which;
        auto install = u->install(t_.app);
        ASSERT_FALSE(install);
        EXPECT_EQ(install.error().display(), "Download the update first");
    }
    EXPECT_TRUE(t_.doubles.restarter->log().entries().empty());
}

TEST_F(Operations, ProgressIsReportedStrictlyAfter250msAndAClockGoingBackCountsAsNoTime) {
    const auto data = fakes::package_bytes(400'000);
    fakes::Faults slow;
    slow.slow_write = 4'000'000;  // many chunks
    slow.unsized = true;
    offer("/p/slow", data, key_->sign_bytes(data), slow);
    auto u = updates();
    ASSERT_TRUE(std::holds_alternative<state::Available>(u->check(t_.app)));

    // The download's start, then one reading per chunk.
    const std::vector<int> script = {0, 100, 250, 251, 100, 501, 502};
    auto calls = std::make_shared<std::atomic<std::size_t>>(0);
    const auto base = util::Clock::now();
    u->clock = [=] {
        std::size_t n = (*calls)++;
        return base + std::chrono::milliseconds(script[std::min(n, script.size() - 1)]);
    };
    const auto first = t_.emitter->events().size();
    auto got = u->download(t_.app);
    ASSERT_TRUE(got) << got.error().display();
    ASSERT_GE(calls->load(), script.size()) << "too few chunks";
    auto all = events();
    std::vector<std::string> seen(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], R"({"state":"downloading","version":"0.2.8","downloaded":0,"total":null})");
    // At 251 ms (strictly more than 250 after the start) and at 502 ms (501 is only 250 after 251).
    auto first_report = json::Json::parse(seen[1]);
    auto second_report = json::Json::parse(seen[2]);
    EXPECT_EQ(first_report.at("state"), "downloading");
    EXPECT_TRUE(first_report.at("total").is_null());
    EXPECT_LT(first_report.at("downloaded").get<std::uint64_t>(), second_report.at("downloaded").get<std::uint64_t>());
    EXPECT_EQ(seen[3], R"({"state":"ready","version":"0.2.8"})");
}

TEST_F(Operations, ACheckQueuedBehindASuccessfulDownloadAnswersReadyWithoutAsking) {
    const auto data = fakes::package_bytes(300'000);
    fakes::Faults slow;
    slow.slow_write = 1'000'000;  // about 0.3 s
    offer("/p/queued", data, key_->sign_bytes(data), slow);
    auto u = updates();
    ASSERT_TRUE(std::holds_alternative<state::Available>(u->check(t_.app)));
    feed_->service().clear_log();

    std::thread downloading([&] { (void)u->download(t_.app); });
    while (!std::holds_alternative<state::Downloading>(u->status())) std::this_thread::sleep_for(1ms);
    auto checked = u->check(t_.app);
    downloading.join();
    EXPECT_EQ(text(checked), R"({"state":"ready","version":"0.2.8"})");
    EXPECT_TRUE(feed_->requests(fakes::kFeedPath).empty());
}

TEST_F(Operations, AFailedInstallKeepsReadyEmitsNothingAndTriesAgainInFull) {
    const auto data = fakes::package_bytes(1000);
    offer("/p/install", data, key_->sign_bytes(data));
    auto u = updates();
    ASSERT_TRUE(std::holds_alternative<state::Available>(u->check(t_.app)));
    ASSERT_TRUE(u->download(t_.app));
    const auto emitted = t_.emitter->events().size();
    // This test program runs from the build tree, which is no install root.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto got = u->install(t_.app);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().display().rfind("The update couldn't be installed: This copy of VuskVedeve at ", 0), 0u)
            << got.error().display();
        EXPECT_EQ(text(u->status()), R"({"state":"ready","version":"0.2.8"})");
        EXPECT_TRUE(u->inner()->bytes);
    }
    EXPECT_EQ(t_.emitter->events().size(), emitted);
    EXPECT_TRUE(t_.doubles.restarter->log().entries().empty());
}

}  // namespace
