// The connection registry over a real settings table: which records count, what the list shows
// for each provider, the provider clients it builds and shares, and the signed-in account's
// client with its two refusals.
#include "cloud/connections.hpp"

#include <gtest/gtest.h>

#include "account/account.hpp"
#include "app/cloud_remote.hpp"
#include "app/state.hpp"
#include "db/store.hpp"
#include "fakes/oauth_fake.hpp"
#include "platform/credentials.hpp"
#include "platform/remotes.hpp"
#include "support/testkit.hpp"

namespace vedeve::cloud::connections {
namespace {

constexpr const char* kOwner = "http://127.0.0.1:9|ana@example.com";
constexpr const char* kRecord = R"({"account":"ana@dropbox","connectedAt":"2026-12-01T10:00:00Z"})";

struct Registry : testing::Test {
    testkit::TempDir dir;
    std::shared_ptr<db::Store> store = *db::Store::open((dir / "vedeve.db").string());
    std::shared_ptr<platform::MemoryVault> vault = std::make_shared<platform::MemoryVault>();
    std::shared_ptr<Connections> registry = std::make_shared<Connections>(std::make_shared<auth::Keychain>(vault));

    void put(Provider p, const std::string& owner, std::optional<std::string> value) {
        ASSERT_TRUE(store->set_setting(record_key(p, owner), value));
    }
    std::string listed(const std::string& owner) {
        json::Json out = json::Json::array();
        for (const auto& view : registry->list(*store, owner)) out.push_back(to_json(view));
        return json::write(out);
    }
};

TEST_F(Registry, OnlyAWholeRecordOfThisOwnerCounts) {
    EXPECT_EQ(record_key(Provider::GoogleDrive, kOwner), std::string("cloud.gdrive:") + kOwner);
    struct Case {
        const char* value;
        std::optional<Record> record;
    } cases[] = {
        {kRecord, Record{"ana@dropbox", "2026-12-01T10:00:00Z"}},
        {R"({"account":"a","connectedAt":"t","later":[1,{"x":null}]})", Record{"a", "t"}},
        {R"({"account":"a"})", std::nullopt},
        {R"({"account":"a","connectedAt":null})", std::nullopt},
        {R"({"account":"a","connectedAt":5})", std::nullopt},
        {R"({"account":"a","connectedAt":"t","account":"b"})", std::nullopt},
        {R"({"account":"a","connectedAt":"t"} x)", std::nullopt},
        {R"(["a","t"])", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        put(Provider::Dropbox, kOwner, c.value);
        EXPECT_EQ(registry->record(*store, Provider::Dropbox, kOwner), c.record) << c.value;
        EXPECT_EQ(registry->connected(*store, Provider::Dropbox, kOwner), c.record.has_value()) << c.value;
    }
    put(Provider::Dropbox, kOwner, kRecord);
    EXPECT_FALSE(registry->record(*store, Provider::Dropbox, "http://127.0.0.1:9|bo@example.com"));
    EXPECT_FALSE(registry->record(*store, Provider::Box, kOwner));
    EXPECT_FALSE(registry->record(*store, Provider::Dropbox, ""));
}

TEST_F(Registry, ListsTheThreeProvidersWithAvailabilityFromTheBuild) {
    put(Provider::Dropbox, kOwner, kRecord);
    put(Provider::Box, kOwner, R"({"account":"ana@box","connectedAt":"2026-12-02T10:00:00Z"})");
    put(Provider::GoogleDrive, "http://127.0.0.1:9|bo@example.com", kRecord);
    EXPECT_EQ(listed(kOwner),
              R"([{"provider":"dropbox","name":"Dropbox","available":true,"connected":true,"account":"ana@dropbox","connectedAt":"2026-12-01T10:00:00Z"},)"
              R"({"provider":"box","name":"Box","available":false,"connected":true,"account":"ana@box","connectedAt":"2026-12-02T10:00:00Z"},)"
              R"({"provider":"googleDrive","name":"Google Drive","available":false,"connected":false,"account":null,"connectedAt":null}])");
    // Without a signed-in account the list is looked up under an empty owner key.
    EXPECT_EQ(listed(""),
              R"([{"provider":"dropbox","name":"Dropbox","available":true,"connected":false,"account":null,"connectedAt":null},)"
              R"({"provider":"box","name":"Box","available":false,"connected":false,"account":null,"connectedAt":null},)"
              R"({"provider":"googleDrive","name":"Google Drive","available":false,"connected":false,"account":null,"connectedAt":null}])");
}

TEST_F(Registry, ClientsOfOneConnectionShareOneTokenHolder) {
    fakes::OAuthFake fake(Provider::Dropbox);
    platform::allow_loopback_http();
    ::setenv("VUSK_VEDEVE_DROPBOX_API_URL", fake.base().c_str(), 1);
    ::setenv("VUSK_VEDEVE_DROPBOX_CONTENT_URL", "http://127.0.0.1:9/", 1);
    const auto saved = oauth::client_settings(Provider::Dropbox);
    oauth::set_client_settings(Provider::Dropbox, {"test-client-id", ""});

    EXPECT_FALSE(registry->remote(*store, Provider::Dropbox, kOwner));  // no record yet
    put(Provider::Dropbox, kOwner, kRecord);
    ASSERT_TRUE(vault->set("Vusk Vedeve", auth::connection_key(Provider::Dropbox, kOwner), fake.issue_refresh_token()));

    auto a = registry->remote(*store, Provider::Dropbox, kOwner);
    auto b = registry->remote(*store, Provider::Dropbox, kOwner);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->auth, b->auth);
    EXPECT_EQ(a->http, registry->http());
    EXPECT_EQ(a->auth->key(), std::string("cloud:dropbox:") + kOwner);
    EXPECT_EQ(a->api_base, fake.base() + "/2");
    EXPECT_EQ(a->second_base, "http://127.0.0.1:9/2");
    // A token renewed through one client is the other's.
    auto token = a->auth->bearer();
    ASSERT_TRUE(token) << token.error().text;
    EXPECT_EQ(*b->auth->bearer(), *token);
    EXPECT_EQ(fake.token_requests().size(), 1u);

    // Another owner's connection has its own holder.
    const std::string other = "http://127.0.0.1:9|bo@example.com";
    put(Provider::Dropbox, other, kRecord);
    auto c = registry->remote(*store, Provider::Dropbox, other);
    ASSERT_TRUE(c);
    EXPECT_NE(c->auth, a->auth);
    EXPECT_EQ(registry->auths().lock()->size(), 2u);

    // A Box record in a build without a Box client gives no client.
    put(Provider::Box, kOwner, kRecord);
    EXPECT_FALSE(registry->remote(*store, Provider::Box, kOwner));
    oauth::set_client_settings(Provider::Dropbox, saved);
    platform::allow_loopback_http(false);
}

TEST_F(Registry, TheSignedInAccountsClient) {
    auto state = std::make_shared<app::AppState>();
    state->store = store;
    state->vault = vault;
    state->cloud = registry;
    auto refusal = [&](Provider p) {
        auto got = app::cloud_remote(*state, p);
        return got ? std::string("a client") : got.error().display();
    };
    put(Provider::Dropbox, kOwner, kRecord);
    put(Provider::Box, kOwner, kRecord);
    EXPECT_EQ(refusal(Provider::Dropbox), "Sign in to VuskFolio first: connections belong to your VuskFolio account.");

    account::Account acct;
    acct.server = "http://127.0.0.1:9";
    acct.workspace = folio::Workspace{"w1", "Studio"};
    acct.profile = folio::Profile{};
    acct.profile->email = "ana@example.com";
    ASSERT_TRUE(account::save_account(*store, acct));
    EXPECT_EQ(refusal(Provider::Dropbox), "a client");
    EXPECT_EQ(refusal(Provider::Box), "Box isn't connected. Connect Box in Settings \u2192 Connections.");
    EXPECT_EQ(refusal(Provider::GoogleDrive),
              "Google Drive isn't connected. Connect Google Drive in Settings \u2192 Connections.");

    // After switching accounts only the new owner's records count.
    acct.profile->email = "bo@example.com";
    ASSERT_TRUE(account::save_account(*store, acct));
    EXPECT_EQ(refusal(Provider::Dropbox), "Dropbox isn't connected. Connect Dropbox in Settings \u2192 Connections.");
}

TEST(Folder, WritesIdThenName) {
    EXPECT_EQ(json::write(to_json(Folder{"/Photos/2024", "2024"})), R"({"id":"/Photos/2024","name":"2024"})");
    EXPECT_EQ(json::write(to_json(Folder{"", ""})), R"({"id":"","name":""})");
}

TEST(ProviderName, ReadsOnlyTheThreeJsonNames) {
    EXPECT_EQ(*json::decode<Provider>(json::Json("googleDrive")), Provider::GoogleDrive);
    EXPECT_EQ(*json::decode<Provider>(json::Json("box")), Provider::Box);
    EXPECT_EQ(json::decode<Provider>(json::Json("Dropbox")).error(),
              "unknown variant `Dropbox`, expected one of `dropbox`, `box`, `googleDrive`");
    EXPECT_EQ(json::decode<Provider>(json::Json("gdrive")).error(),
              "unknown variant `gdrive`, expected one of `dropbox`, `box`, `googleDrive`");
    EXPECT_FALSE(json::decode<Provider>(json::Json(1)));
}

}  // namespace
}  // namespace vedeve::cloud::connections
