// Disconnecting a cloud drive in process: what is revoked at the provider's loopback fake in each
// revocation style, and that the stored token, the record and the cached holder are forgotten in
// every case but a failing credential store.
#include <chrono>

#include <gtest/gtest.h>

#include "cloud/connections.hpp"
#include "db/store.hpp"
#include "fakes/signin_fake.hpp"
#include "platform/credentials.hpp"
#include "platform/remotes.hpp"
#include "support/testkit.hpp"

namespace vedeve::cloud::connections {
namespace {

using namespace std::chrono_literals;
using fakes::Reply;
using fakes::SignInFake;

constexpr const char* kOwner = "http://127.0.0.1:9|ana@example.com";
constexpr const char* kRecord = R"({"account":"ana","connectedAt":"2026-12-01T10:00:00+00:00"})";

std::string unreachable(const std::string& name) {
    return "Disconnected on this computer, but " + name + " couldn't be reached to revoke access. Remove VuskVedeve from your " +
           name + " account's connected apps.";
}

struct Disconnect : testing::Test {
    testkit::TempDir dir;
    std::shared_ptr<db::Store> store = *db::Store::open((dir / "vedeve.db").string());
    std::shared_ptr<platform::MemoryVault> vault = std::make_shared<platform::MemoryVault>();
    Connections registry{std::make_shared<auth::Keychain>(vault)};
    fakes::FakeClients clients;  // the fakes' client ids and secrets, the build's again afterwards

    Disconnect() {
        platform::allow_loopback_http();
    }

    std::string key(Provider p) { return auth::connection_key(p, kOwner); }
    // A connection as a finished sign-in leaves it: token, record and, when `cached`, a holder
    // that has handed out an access token.
    std::string connected(SignInFake& fake, Provider p, bool cached) {
        const std::string token = fake.issue_refresh_token();
        EXPECT_TRUE(vault->set(platform::kCredentialService, key(p), token));
        EXPECT_TRUE(store->set_setting(record_key(p, kOwner), std::string(kRecord)));
        if (cached) {
            auto remote = registry.remote(*store, p, kOwner);
            EXPECT_TRUE(remote && remote->auth->bearer());
        }
        // Box hands out a new refresh token with each renewal.
        return vault->get(platform::kCredentialService, key(p))->value_or("");
    }
    bool forgotten(Provider p) {
        return !*vault->get(platform::kCredentialService, key(p)) && !*store->setting(record_key(p, kOwner)) &&
               !registry.auths().lock()->contains(key(p));
    }
};

TEST_F(Disconnect, EachProviderRevokesInItsOwnStyle) {
    for (Provider p : {Provider::Dropbox, Provider::Box, Provider::GoogleDrive}) {
        for (bool cached : {true, false}) {
            SignInFake fake(p);
            fake.point_remotes();
            const std::string token = connected(fake, p, cached);
            auto done = registry.disconnect(*store, p, kOwner);
            EXPECT_TRUE(done) << done.error();
            EXPECT_EQ(fake.revoked(), std::vector<std::string>{token}) << p.display_name() << cached;
            EXPECT_FALSE(fake.refresh_token_live(token));
            EXPECT_TRUE(forgotten(p)) << p.display_name();
            // The revocation is one POST without the authorised send's retry; Dropbox first gets a
            // token with the refresh grant when nothing was cached.
            std::size_t grants = 0, revokes = 0;
            for (const auto& r : fake.api_host().log()) {
                grants += r.path == fakes::token_path(p);
                revokes += r.path == fakes::revoke_path(p);
            }
            EXPECT_EQ(revokes, 1u);
            EXPECT_EQ(grants, cached || p == Provider::Dropbox ? 1u : 0u) << p.display_name() << cached;
        }
    }
}

TEST_F(Disconnect, AnExpiredCachedDropboxTokenIsRenewedBeforeRevoking) {
    SignInFake fake(Provider::Dropbox);
    fake.point_remotes();
    const std::string token = fake.issue_refresh_token();
    ASSERT_TRUE(vault->set(platform::kCredentialService, key(Provider::Dropbox), token));
    ASSERT_TRUE(store->set_setting(record_key(Provider::Dropbox, kOwner), std::string(kRecord)));
    // A holder whose clock has moved past its token's expiry, the provider agreeing.
    auto now = std::make_shared<auth::Clock::time_point>(auth::Clock::now());
    auto holder = std::make_shared<auth::Auth>(key(Provider::Dropbox), oauth::client(Provider::Dropbox),
                                               registry.vault(), registry.http(), Provider::Dropbox,
                                               [now] { return *now; });
    ASSERT_TRUE(holder->bearer());
    registry.auths().lock()->insert_or_assign(key(Provider::Dropbox), holder);
    *now += 2h;
    fake.expire_access_tokens();

    ASSERT_TRUE(registry.disconnect(*store, Provider::Dropbox, kOwner));
    EXPECT_EQ(fake.revoked(), std::vector<std::string>{token});
    EXPECT_FALSE(fake.refresh_token_live(token));
    EXPECT_TRUE(forgotten(Provider::Dropbox));
}

TEST_F(Disconnect, WhatTheProviderAnswersDecidesTheMessageNeverWhatIsForgotten) {
    struct Case {
        Provider provider;
        std::optional<int> status;  // none: the fake is stopped
        bool revoked_message;
    } cases[] = {
        {Provider::Dropbox, 400, false}, {Provider::Dropbox, 401, false}, {Provider::Box, 400, false},
        {Provider::Box, 500, true},      {Provider::GoogleDrive, 503, true}, {Provider::GoogleDrive, 404, true},
        {Provider::Dropbox, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SignInFake fake(c.provider);
        fake.point_remotes();
        connected(fake, c.provider, true);
        if (c.status) fake.api_host().push("POST", fakes::revoke_path(c.provider), Reply::json(*c.status, "{}"));
        else fake.api_host().stop();
        auto done = registry.disconnect(*store, c.provider, kOwner);
        const std::string what = std::string(c.provider.display_name()) + " " + std::to_string(c.status.value_or(0));
        if (c.revoked_message) EXPECT_EQ(done.error(), unreachable(std::string(c.provider.display_name()))) << what;
        else EXPECT_TRUE(done) << what;
        EXPECT_TRUE(forgotten(c.provider)) << what;
    }
}

TEST_F(Disconnect, NothingToRevokeSendsNothing) {
    SignInFake fake(Provider::Dropbox);
    fake.point_remotes();
    // Never connected.
    EXPECT_TRUE(registry.disconnect(*store, Provider::Dropbox, kOwner));
    // No client in this build, nothing cached: the entry and the record still go.
    oauth::set_client_settings(Provider::Box, {"", ""});
    ASSERT_TRUE(vault->set(platform::kCredentialService, key(Provider::Box), "rt-box"));
    ASSERT_TRUE(store->set_setting(record_key(Provider::Box, kOwner), std::string(kRecord)));
    EXPECT_TRUE(registry.disconnect(*store, Provider::Box, kOwner));
    EXPECT_TRUE(forgotten(Provider::Box));
    EXPECT_TRUE(fake.api_host().log().empty());
    EXPECT_TRUE(fake.auth_host().log().empty());
}

TEST_F(Disconnect, AFailingCredentialStoreKeepsItsEntryAndSaysSo) {
    SignInFake fake(Provider::Dropbox);
    fake.point_remotes();
    connected(fake, Provider::Dropbox, true);
    vault->fail_with(platform::CredentialError{platform::CredentialError::Kind::Failed, "locked"});
    auto done = registry.disconnect(*store, Provider::Dropbox, kOwner);
    EXPECT_EQ(done.error(), "Couldn't remove the saved connection: locked");
    vault->fail_with(std::nullopt);
    EXPECT_TRUE(*vault->get(platform::kCredentialService, key(Provider::Dropbox)));
    EXPECT_FALSE(*store->setting(record_key(Provider::Dropbox, kOwner)));
    EXPECT_FALSE(registry.auths().lock()->contains(key(Provider::Dropbox)));
}

}  // namespace
}  // namespace vedeve::cloud::connections
