#include "account/commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fakes/folio_fake.hpp"
#include "platform/remotes.hpp"
#include "support/testkit.hpp"

namespace vedeve::account {
namespace {

using fakes::FolioFake;
using fakes::Reply;

constexpr const char* kConnection =
    R"({"workspace":{"id":"w2","name":"Studio A"},"galleries":[{"id":"old","title":"From connection"}]})";
constexpr const char* kMe =
    R"({"user":{"name":"Ana","email":"ana@example.com","hasAvatar":false},"capabilities":["gallery_share"],"plan":{"id":"pro","name":"Pro","raw":true,"video":true}})";

struct CommandsTest : testing::Test {
    testkit::TempDir dir;
    std::shared_ptr<db::Store> store = *db::Store::open((dir / "vedeve.db").string());
    std::shared_ptr<platform::Vault> vault = std::make_shared<platform::MemoryVault>();
    FolioFake fake;
    folio::Doded doded;
    std::vector<std::string> opened;
    std::optional<std::string> opener_failure;

    Commands commands() {
        return Commands{Services{doded, *store, *vault}, [this](const std::string& url) -> Result<void, std::string> {
                            if (opener_failure) return Err(*opener_failure);
                            opened.push_back(url);
                            return {};
                        }};
    }

    void SetUp() override {
        ::setenv("VUSK_VEDEVE_SERVER", fake.base().c_str(), 1);
        fake.always("POST", "/api/auth/login", Reply::json(200, R"({"user":{"name":"Ana from login","email":"ana@example.com"}})"));
        fake.always("GET", "/api/workspaces", Reply::json(200, R"({"workspaces":[{"id":"w2","name":"Studio A","kind":"studio","role":"owner"}]})"));
        fake.always("POST", "/api/publish/tokens", Reply::json(200, R"({"token":"tok-1"})"));
        fake.always("POST", "/api/auth/logout", Reply::empty(204));
        fake.always("GET", "/api/lightroom/connect", Reply::json(200, kConnection));
        fake.always("GET", "/api/publish/galleries", Reply::json(200, R"({"galleries":[{"id":"g1","title":"Wedding","photoCount":12}]})"));
        fake.always("GET", "/api/publish/me", Reply::json(200, kMe));
    }
    void TearDown() override { ::setenv("VUSK_VEDEVE_SERVER", "http://127.0.0.1:9", 1); }

    std::string signed_in_account() {
        auto result = commands().sign_in(" ana@example.com ", "pw", std::nullopt);
        EXPECT_TRUE(result) << result.error().display();
        fake.clear_log();
        return result ? json::write((*result)["account"]) : "";
    }
};

TEST_F(CommandsTest, EmailSignInStoresTheTokenAndTheAccount) {
    auto result = commands().sign_in(" ana@example.com ", "pw", std::nullopt);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(fake.requests("POST", "/api/auth/login")[0].body, R"({"email":"ana@example.com","password":"pw"})");
    EXPECT_EQ(**vault->get("Vusk Vedeve", fake.base()), "tok-1");
    EXPECT_EQ(**store->setting("server"), fake.base());
    const std::string expected_account =
        R"({"server":")" + fake.base() +
        R"(","workspace":{"id":"w2","name":"Studio A"},"galleries":[{"id":"g1","title":"Wedding","photoCount":12}],"profile":{"name":"Ana","email":"ana@example.com","avatar":null,"capabilities":["gallery_share"],"plan":{"id":"pro","name":"Pro","raw":true,"video":true},"storage":null},"offline":false,"manage":true,"plan":{"id":"pro","name":"Pro","raw":true,"video":true}})";
    EXPECT_EQ(json::write(*result), R"({"account":)" + expected_account + R"(,"workspaces":[]})");
    EXPECT_EQ(**store->setting("account"), expected_account);
    EXPECT_EQ(fake.requests("GET", "/api/lightroom/connect")[0].header("Authorization"), "Bearer tok-1");

    auto shown = commands().get_account();
    ASSERT_TRUE(shown);
    EXPECT_EQ(json::write(*shown), expected_account);
}

TEST_F(CommandsTest, TwoStudiosAskForAChoiceAndARefusedLoginStopsAtOnce) {
    fake.always("GET", "/api/workspaces", Reply::json(200, R"({"workspaces":[
        {"id":"a","name":"A","kind":"studio","role":"owner"},{"id":"b","name":"B","kind":"studio","role":"editor"}]})"));
    auto choose = commands().sign_in("e", "p", std::nullopt);
    ASSERT_TRUE(choose);
    EXPECT_EQ(json::write(*choose), R"({"account":null,"workspaces":[{"id":"a","name":"A"},{"id":"b","name":"B"}]})");
    EXPECT_TRUE(fake.requests("POST", "/api/publish/tokens").empty());
    EXPECT_EQ(fake.requests("POST", "/api/auth/logout").size(), 1u);
    EXPECT_FALSE(*store->setting("server"));

    fake.clear_log();
    fake.reply("POST", "/api/auth/login", Reply::json(401, R"({"message":"Wrong e-mail or password."})"));
    auto refused = commands().sign_in("e", "p", std::nullopt);
    EXPECT_EQ(refused.error().display(), "Wrong e-mail or password.");
    EXPECT_EQ(fake.log().size(), 1u);
}

TEST_F(CommandsTest, AFailingCredentialStoreLeavesTheSettingsAlone) {
    static_cast<platform::MemoryVault&>(*vault).fail_with(
        platform::CredentialError{platform::CredentialError::Kind::Unavailable, "Cannot autolaunch D-Bus"});
    auto result = commands().sign_in("e", "p", std::nullopt);
    EXPECT_EQ(result.error().display(), "Credential store unavailable: Cannot autolaunch D-Bus");
    EXPECT_FALSE(*store->setting("server"));
    EXPECT_FALSE(*store->setting("account"));
}

TEST_F(CommandsTest, BrowserSignIn) {
    fake.reply("POST", "/api/lightroom/connect",
               Reply::json(200, R"({"deviceCode":"dev-1","userCode":"AB-12","expiresAt":"2030-01-01T00:00:00Z"})"));
    auto started = commands().start_browser_sign_in();
    ASSERT_TRUE(started) << started.error().display();
    EXPECT_EQ(json::write(*started), R"({"deviceCode":"dev-1","userCode":"AB-12","expiresAt":"2030-01-01T00:00:00Z"})");
    EXPECT_EQ(fake.log()[0].body, R"({"action":"start","client":"vusk-vedeve","scopes":["gallery_share"]})");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], fake.base() + "/studio/lightroom/connect?code=AB-12");

    fake.reply("POST", "/api/lightroom/connect", Reply::json(202, "{}"));
    fake.reply("POST", "/api/lightroom/connect", Reply::json(202, "{}"));
    fake.reply("POST", "/api/lightroom/connect", Reply::json(200, R"({"token":"tok-browser"})"));
    EXPECT_TRUE(commands().poll_browser_sign_in("dev-1")->is_null());
    EXPECT_TRUE(commands().poll_browser_sign_in("dev-1")->is_null());
    EXPECT_FALSE(*vault->get("Vusk Vedeve", fake.base()));
    auto approved = commands().poll_browser_sign_in("dev-1");
    ASSERT_TRUE(approved) << approved.error().display();
    EXPECT_EQ((*approved)["workspace"]["id"], "w2");
    EXPECT_EQ(**vault->get("Vusk Vedeve", fake.base()), "tok-browser");

    EXPECT_TRUE(commands().reopen_browser_sign_in(std::string(32, 'Z')));
    for (std::string bad : {std::string(""), std::string(33, 'a'), std::string("a_b"), std::string("a b"), std::string("\xC3\xA9")})
        EXPECT_EQ(commands().reopen_browser_sign_in(bad).error().display(), "Invalid approval code") << bad;

    opener_failure = "no browser";
    fake.reply("POST", "/api/lightroom/connect",
               Reply::json(200, R"({"deviceCode":"dev-2","userCode":"CD-34","expiresAt":"x"})"));
    EXPECT_EQ(commands().start_browser_sign_in().error().display(), "Could not open the browser: no browser");
}

TEST_F(CommandsTest, GetAccountSignedOutOfflineAndDisconnect) {
    EXPECT_TRUE(commands().get_account()->is_null());
    EXPECT_TRUE(fake.log().empty());

    std::string account = signed_in_account();
    fake.always("GET", "/api/publish/galleries", Reply::json(500, R"({"message":"Database down"})"));
    auto offline = commands().get_account();
    ASSERT_TRUE(offline) << offline.error().display();
    EXPECT_EQ((*offline)["offline"], true);
    EXPECT_EQ((*offline)["workspace"]["id"], "w2");
    EXPECT_EQ(**store->setting("account"), account);  // the stored copy keeps "offline" false

    ASSERT_TRUE(store->set_setting("account", std::string("{broken")));
    EXPECT_EQ(commands().get_account().error().display(), "Database down");

    ASSERT_TRUE(commands().disconnect());
    EXPECT_FALSE(*vault->get("Vusk Vedeve", fake.base()));
    EXPECT_FALSE(*store->setting("server"));
    EXPECT_FALSE(*store->setting("account"));
    EXPECT_TRUE(commands().get_account()->is_null());
    EXPECT_TRUE(commands().disconnect());  // nothing stored: still fine
}

TEST_F(CommandsTest, GalleryListWithoutTheEndpointAndRefresh) {
    fake.always("GET", "/api/publish/galleries", Reply::json(404, "{}"));
    signed_in_account();
    auto account = cached_account(*store);
    ASSERT_TRUE(account);
    EXPECT_FALSE(account->manage);
    ASSERT_EQ(account->galleries.size(), 1u);
    EXPECT_EQ(account->galleries[0].id, "old");

    fake.always("GET", "/api/publish/me", Reply::json(404, "{}"));
    auto refreshed = commands().refresh_galleries();
    ASSERT_TRUE(refreshed);
    EXPECT_EQ((*refreshed)["profile"]["name"], "Ana");
    EXPECT_TRUE((*refreshed)["profile"]["plan"].is_null());
    EXPECT_TRUE((*refreshed)["plan"].is_null());
}

TEST_F(CommandsTest, GalleriesAndCollections) {
    EXPECT_EQ(commands().create_gallery("x").error().display(), "Sign in to VuskFolio first");
    EXPECT_TRUE(fake.log().empty());
    signed_in_account();

    fake.reply("POST", "/api/publish/galleries", Reply::json(201, R"({"id":"g9","title":"Wedding"})"));
    auto created = commands().create_gallery("  Wedding \t");
    ASSERT_TRUE(created);
    EXPECT_EQ(json::write(*created), R"({"status":"created","gallery":{"id":"g9","title":"Wedding","photoCount":null}})");
    EXPECT_EQ(fake.log().back().body, R"({"title":"Wedding"})");

    fake.reply("POST", "/api/publish/galleries",
               Reply::json(403, R"({"error":"gallery_limit_reached","href":"https://evil.example/x"})"));
    auto limit = commands().create_gallery("W");
    ASSERT_TRUE(limit);
    EXPECT_EQ((*limit)["status"], "limitReached");
    EXPECT_EQ((*limit)["upgradeUrl"], fake.base() + "/studio/settings/plan");

    fake.reply("POST", "/api/publish/galleries", Reply::html(404, "<h1>Not Found</h1>"));
    EXPECT_EQ(commands().create_gallery("W").error().display(),
              "This needs a newer VuskFolio. Create it in VuskFolio for now.");

    fake.reply("GET", "/api/publish/galleries/g+1/collections", Reply::json(404, "{}"));
    EXPECT_EQ(commands().list_collections("g 1").error().display(),
              "Collections need a newer VuskFolio. Photos will go to the gallery's unsorted photos.");

    fake.reply("POST", "/api/publish/galleries/g1/collections", Reply::json(201, R"({"id":"c1","name":"Party"})"));
    auto collection = commands().create_collection("g1", " party ");
    ASSERT_TRUE(collection);
    EXPECT_EQ(json::write(*collection), R"({"id":"c1","name":"Party","photoCount":0})");
    EXPECT_EQ(fake.log().back().body, R"({"name":"party"})");

    fake.reply("GET", "/api/publish/galleries/g1/share", Reply::json(403, R"({"error":"missing_scope"})"));
    EXPECT_EQ(json::write(*commands().gallery_share("g1")), R"({"status":"missingScope"})");

    fake.always("GET", "/api/publish/me", Reply::json(200, R"({"user":{"name":"A","email":"e","hasAvatar":false}})"));
    ASSERT_TRUE(commands().refresh_galleries());
    fake.clear_log();
    EXPECT_EQ(json::write(*commands().gallery_share("g1")), R"({"status":"missingScope"})");
    EXPECT_TRUE(fake.log().empty());
}

TEST_F(CommandsTest, ServicePages) {
    EXPECT_EQ(commands().open_gallery("g").error().display(), "Not connected");
    EXPECT_EQ(commands().open_plan_page().error().display(), "Not connected");
    ASSERT_TRUE(store->set_setting("server", fake.base()));  // no token needed
    ASSERT_TRUE(commands().open_gallery("a b/c"));
    ASSERT_TRUE(commands().open_plan_page());
    ASSERT_TRUE(commands().open_studio_page(fake.base() + "/studio/x"));
    EXPECT_EQ(commands().open_studio_page("https://evil.example/studio/x").error().display(),
              "VuskFolio sent an address outside your studio");
    ASSERT_TRUE(commands().open_account_page("signup"));
    ASSERT_TRUE(commands().open_account_page("terms"));
    EXPECT_EQ(commands().open_account_page("Terms").error().display(), "Unknown page");
    // The terms page is on the service's public site, whatever address the gallery service has.
    ::setenv("VUSK_VEDEVE_SITE_URL", "http://127.0.0.1:4000", 1);
    ASSERT_TRUE(commands().open_account_page("terms"));
    const std::vector<std::string> expected = {
        fake.base() + "/studio/galleries/a+b%2Fc", fake.base() + "/studio/settings/plan",
        fake.base() + "/studio/x",                 fake.base() + "/signup",
        std::string(platform::kClosedPort) + "/terms.html", "http://127.0.0.1:4000/terms.html"};
    EXPECT_EQ(opened, expected);
    opener_failure = "no handler for https";
    EXPECT_EQ(commands().open_plan_page().error().display(), "no handler for https");
}

// The real keyring of test.sh's private session.
TEST_F(CommandsTest, TheTokenLandsInTheDesktopKeyring) {
    vault = platform::secret_service_vault();
    signed_in_account();
    EXPECT_EQ(testkit::run_capture("secret-tool lookup service 'Vusk Vedeve' account '" + fake.base() + "'"), "tok-1");
    ASSERT_TRUE(commands().disconnect());
    EXPECT_FALSE(*vault->get("Vusk Vedeve", fake.base()));
}

}  // namespace
}  // namespace vedeve::account

namespace vedeve::account {
namespace {

TEST_F(CommandsTest, CurrentPlanFollowsTheServiceAndUpdatesTheCache) {
    Services s{doded, *store, *vault};
    EXPECT_FALSE(current_plan(s));  // signed out
    signed_in_account();

    fake.always("GET", "/api/publish/me", Reply::json(200, R"({"user":{"name":"X","email":"x@y","hasAvatar":false},
        "capabilities":["video_publish"],"plan":{"id":"max","name":"Max","raw":true,"video":true}})"));
    EXPECT_EQ(current_plan(s)->id, "max");
    auto cached = cached_account(*store);
    EXPECT_EQ(cached->plan->id, "max");
    EXPECT_EQ(cached->profile->name, "Ana");  // only capabilities and plan change
    EXPECT_EQ(cached->profile->capabilities, std::vector<std::string>{"video_publish"});

    fake.always("GET", "/api/publish/me", Reply::json(503, "{}"));
    EXPECT_EQ(current_plan(s)->id, "max");

    fake.always("GET", "/api/publish/me", Reply::json(404, "{}"));
    EXPECT_FALSE(current_plan(s));
    cached = cached_account(*store);
    EXPECT_FALSE(cached->plan);
    EXPECT_EQ(cached->profile->plan->id, "max");
}

TEST_F(CommandsTest, ARefreshKeepsTheFallbackProfileWhenTheLookupFails) {
    Services s{doded, *store, *vault};
    folio::Profile fallback{"Cached", "c@x", std::string("data:image/png;base64,AA=="), {}, std::nullopt, std::nullopt};
    fake.always("GET", "/api/publish/me", Reply::json(401, R"({"message":"no"})"));
    auto account = load_account(s, fake.base(), "tok", fallback);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->profile, fallback);
    EXPECT_FALSE(account->plan);

    fake.always("GET", "/api/lightroom/connect", Reply::json(500, "{}"));
    fake.clear_log();
    EXPECT_EQ(load_account(s, fake.base(), "tok", fallback).error().display(), "500 Internal Server Error");
    EXPECT_TRUE(fake.requests("GET", "/api/publish/me").empty());
}

}  // namespace
}  // namespace vedeve::account
