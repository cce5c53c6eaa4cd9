// The fixture of the updater's tests against the TLS update-feed fake: one feed and two signing
// keys for the whole suite, the feed's CA trusted by the HTTP client, the feed's log cleared
// before each test.
#pragma once

#include <gtest/gtest.h>

#include "fakes/update_feed.hpp"
#include "util/http.hpp"

namespace vedeve::testkit {

class FeedSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        feed_ = new fakes::UpdateFeed();
        key_ = new fakes::SigningKey();
        other_ = new fakes::SigningKey();
        auto trusted = http::set_extra_ca_file(feed_->ca_file());
        ASSERT_TRUE(trusted) << trusted.error();
    }
    static void TearDownTestSuite() {
        // Ends the stalled answers before the process does.
        delete feed_;
        delete key_;
        delete other_;
    }
    void SetUp() override { feed_->service().clear_log(); }

    static inline fakes::UpdateFeed* feed_ = nullptr;
    static inline fakes::SigningKey* key_ = nullptr;    // the key the updater trusts
    static inline fakes::SigningKey* other_ = nullptr;  // a key it doesn't
};

}  // namespace vedeve::testkit
