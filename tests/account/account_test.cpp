#include "account/account.hpp"

#include <gtest/gtest.h>

#include "support/testkit.hpp"

namespace vedeve::account {
namespace {

struct RecordTest : testing::Test {
    testkit::TempDir dir;
    std::shared_ptr<db::Store> store = *db::Store::open((dir / "vedeve.db").string());
    platform::MemoryVault vault;

    void put(const std::string& account_json) { ASSERT_TRUE(store->set_setting("account", account_json)); }
};

constexpr const char* kFull =
    R"({"server":"http://127.0.0.1:9","workspace":{"id":"w1","name":"Studio"},"galleries":[{"id":"g","title":"G","photoCount":4},{"id":"h","title":"H","photoCount":null}],"profile":{"name":"Ana","email":"ana@example.com","avatar":null,"capabilities":["video_publish","gallery_share"],"plan":{"id":"pro","name":"Pro","raw":true,"video":false},"storage":{"usedBytes":1,"totalBytes":2}},"offline":false,"manage":true,"plan":{"id":"pro","name":"Pro","raw":true,"video":false}})";

TEST_F(RecordTest, SavedRecordsReadBackAndAreWrittenExactly) {
    auto account = json::decode_text<Account>(kFull);
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ(json::write(to_json(*account)), kFull);
    ASSERT_TRUE(save_account(*store, *account));
    EXPECT_EQ(**store->setting("server"), "http://127.0.0.1:9");
    EXPECT_EQ(**store->setting("account"), kFull);
    EXPECT_EQ(cached_account(*store), account.value());
}

TEST_F(RecordTest, StrictReadingOfTheCachedRecord) {
    const std::string base = R"({"server":"s","workspace":{"id":"w","name":"n"},"galleries":[])";
    struct Case {
        std::string text;
        bool readable;
    };
    const Case cases[] = {
        {base + R"(,"offline":false})", true},
        {base + R"(,"offline":false,"later":{"x":[1]}})", true},
        {base + "}", false},  // no "offline"
        {base + R"(,"offline":false,"offline":true})", false},
        {base + R"(,"offline":"no"})", false},
        {base + R"(,"offline":false} x)", false},
        {base + R"(,"offline":false,"plan":{"id":"p","name":"P"}})", false},
        {base + R"(,"offline":false,"profile":{"name":"a","email":"e","plan":{"id":"p","name":"P"}}})", false},
        {base + R"(,"offline":false,"profile":{"name":"a","email":"e","capabilities":null}})", false},
        {R"({"server":"s","workspace":{"id":"w","name":"n"},"galleries":[{"id":"g","title":"t","photoCount":-1}],"offline":false})", false},
        {R"({"server":"s","workspace":{"id":"w","name":"n"},"galleries":[{"id":"g","title":"t","photoCount":1.5}],"offline":false})", false},
        {R"({"server":"s","workspace":{"id":"w","name":"n"},"galleries":[{"id":"g"}],"offline":false})", false},
    };
    for (const auto& c : cases) {
        put(c.text);
        EXPECT_EQ(cached_account(*store).has_value(), c.readable) << c.text;
        EXPECT_EQ(**store->setting("account"), c.text);  // readers never write
    }
    put(base + R"(,"offline":false,"plan":{"id":"p","name":"P","raw":false}})");
    auto a = cached_account(*store);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->manage);
    EXPECT_FALSE(a->plan->video);
    EXPECT_FALSE(a->profile);
}

TEST_F(RecordTest, CapabilitiesAndOwner) {
    put(kFull);
    EXPECT_TRUE(supports(*store, "gallery_share"));
    EXPECT_FALSE(supports(*store, "Video_publish"));
    EXPECT_FALSE(supports(*store, "face_count"));
    EXPECT_EQ(cloud_owner(*store), "http://127.0.0.1:9|ana@example.com");

    const std::string base = R"({"server":"s","workspace":{"id":"w","name":"n"},"galleries":[],"offline":false)";
    put(base + R"(,"profile":null})");
    EXPECT_FALSE(supports(*store, "gallery_share"));
    EXPECT_EQ(cloud_owner(*store), "s|w");
    put(base + R"(,"profile":{"name":"a","email":""}})");
    EXPECT_EQ(cloud_owner(*store), "s|w");
    put(base + R"(,"profile":{"name":"a","email":" "}})");
    EXPECT_EQ(cloud_owner(*store), "s| ");
    put("{}");
    EXPECT_FALSE(cloud_owner(*store));
    EXPECT_FALSE(supports(*store, "gallery_share"));
}

TEST_F(RecordTest, PeopleSettings) {
    struct Case {
        std::optional<std::string> detection, auto_scan;
        bool want_detection, want_scan;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, true},
        {"on", "off", true, false},
        {"ON", "OFF", false, true},
        {"yes", "no", false, true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(store->set_setting("people_detection", c.detection));
        ASSERT_TRUE(store->set_setting("people_auto_scan", c.auto_scan));
        EXPECT_EQ(people_settings_of(*store), std::make_pair(c.want_detection, c.want_scan));
    }
}

TEST_F(RecordTest, SignedInNeedsTheAddressAndItsToken) {
    EXPECT_EQ(signed_in(*store, vault).error().display(), "Sign in to VuskFolio first");
    put(kFull);
    ASSERT_TRUE(store->set_setting("server", std::string("http://127.0.0.1:9")));
    EXPECT_EQ(signed_in(*store, vault).error().display(), "Sign in to VuskFolio first");
    EXPECT_TRUE(cached_account(*store));
    ASSERT_TRUE(vault.set("Vusk Vedeve", "http://127.0.0.1:9/", "wrong-address"));
    EXPECT_FALSE(signed_in(*store, vault));
    ASSERT_TRUE(vault.set("Vusk Vedeve", "http://127.0.0.1:9", "tok"));
    auto who = signed_in(*store, vault);
    ASSERT_TRUE(who);
    EXPECT_EQ(who->token, "tok");

    vault.fail_with(platform::CredentialError{platform::CredentialError::Kind::Unavailable, "no bus"});
    EXPECT_EQ(signed_in(*store, vault).error().display(), "Credential store unavailable: no bus");
    vault.fail_with(platform::CredentialError{platform::CredentialError::Kind::Failed, "locked"});
    EXPECT_EQ(signed_in(*store, vault).error().display(), "Could not read the saved VuskFolio connection: locked");
}

}  // namespace
}  // namespace vedeve::account
