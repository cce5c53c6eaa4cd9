// The update configuration of the test host: its key comes from VUSK_VEDEVE_TEST_UPDATE_PUBKEY
// alone (never from the build), any text is accepted, and without a key the status is
// "notConfigured" from the start.
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/update_feed.hpp"
#include "support/testhost.hpp"

using namespace vedeve;
using Env = testkit::TestHost::Env;

namespace {

std::string status_of(const testkit::TestHost& h) {
    auto answer = h.call("update_status");
    EXPECT_TRUE(answer.ok) << answer.error;
    return json::write(answer.value);
}

TEST(UpdateHost, AKeyFromTheKnobMakesTheFirstStatusIdle) {
    fakes::SigningKey key;
    fakes::UpdateFeed feed;
    testkit::TestHost h(Env{{"VUSK_VEDEVE_TEST_UPDATE_PUBKEY", key.pubkey_base64().c_str()},
                            {"VUSK_VEDEVE_UPDATE_URL", feed.base().c_str()},
                            {"VUSK_VEDEVE_TEST_CA_FILE", feed.ca_file().c_str()}});
    ASSERT_TRUE(h.ready());
    EXPECT_EQ(status_of(h), R"({"state":"idle"})");
    // Nothing is checked at start.
    EXPECT_TRUE(feed.requests(fakes::kFeedPath).empty());
}

TEST(UpdateHost, AnyKeyTextIsAcceptedAtStart) {
    // A key that does not decode is the updater's to report, at its first check.
    testkit::TestHost h(Env{{"VUSK_VEDEVE_TEST_UPDATE_PUBKEY", "not a key"}});
    ASSERT_TRUE(h.ready());
    EXPECT_EQ(status_of(h), R"({"state":"idle"})");
}

TEST(UpdateHost, WithoutAKeyTheStatusIsNotConfigured) {
    for (const char* key : {static_cast<const char*>(nullptr), ""}) {
        testkit::TestHost h(Env{{"VUSK_VEDEVE_TEST_UPDATE_PUBKEY", key}});
        ASSERT_TRUE(h.ready());
        EXPECT_EQ(status_of(h), R"({"state":"notConfigured"})");
        EXPECT_TRUE(h.events().empty() || std::none_of(h.events().begin(), h.events().end(),
                                                       [](const auto& e) { return e.name == "update-status"; }));
    }
}

}  // namespace
