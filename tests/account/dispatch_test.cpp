// The account and gallery commands as the interface calls them: through the dispatcher, against
// the loopback gallery fake, with the desktop keyring of test.sh's private session.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "db/store.hpp"
#include "fakes/app_fakes.hpp"
#include "fakes/folio_fake.hpp"
#include "folio/doded.hpp"
#include "platform/credentials.hpp"
#include "support/testkit.hpp"

namespace vedeve {
namespace {

using fakes::FolioFake;
using fakes::Reply;
using json::Json;

struct DispatchTest : testing::Test {
    testkit::TempDir dir;
    FolioFake fake;
    testkit::TestApp t;
    std::shared_ptr<app::AppState> state = [this] {
        auto s = std::make_shared<app::AppState>();
        s->store = *db::Store::open((dir / "vedeve.db").string());
        s->folio = std::make_shared<folio::Doded>();
        s->vault = platform::secret_service_vault();
        return t.manage(s);
    }();
    app::Dispatcher d{t.app, app::command_table(), app::plugin_table()};

    void SetUp() override {
        ::setenv("VUSK_VEDEVE_SERVER", fake.base().c_str(), 1);
        fake.always("POST", "/api/auth/login", Reply::json(200, "{}"));
        fake.always("GET", "/api/workspaces", Reply::json(200, R"({"workspaces":[
            {"id":"w1","name":"One","kind":"studio","role":"owner"}]})"));
        fake.always("POST", "/api/publish/tokens", Reply::json(200, R"({"token":"tok-dispatch"})"));
        fake.always("POST", "/api/auth/logout", Reply::empty(204));
        fake.always("GET", "/api/lightroom/connect",
                    Reply::json(200, R"({"workspace":{"id":"w1","name":"One"},"galleries":[]})"));
        fake.always("GET", "/api/publish/galleries", Reply::json(200, R"({"galleries":[]})"));
        fake.always("GET", "/api/publish/me", Reply::json(404, "{}"));
    }
    void TearDown() override {
        (void)state->vault->remove(platform::kCredentialService, fake.base());
        ::setenv("VUSK_VEDEVE_SERVER", "http://127.0.0.1:9", 1);
    }
    std::string keyring_token() {
        return testkit::run_capture("secret-tool lookup service 'Vusk Vedeve' account '" + fake.base() + "' || true");
    }
};

TEST_F(DispatchTest, EmailSignInThenAccountThenDisconnect) {
    auto signed_in = d.call("sign_in", Json{{"email", "ana@example.com"}, {"password", "pw"}});
    ASSERT_TRUE(signed_in) << signed_in.error();
    EXPECT_EQ((*signed_in)["account"]["workspace"]["id"], "w1");
    EXPECT_EQ(keyring_token(), "tok-dispatch");
    EXPECT_EQ(**state->store->setting("server"), fake.base());
    EXPECT_TRUE(*state->store->setting("account"));

    auto account = d.call("get_account");
    ASSERT_TRUE(account);
    EXPECT_EQ((*account)["server"], fake.base());
    EXPECT_EQ((*account)["offline"], false);

    EXPECT_TRUE(d.call("disconnect")->is_null());
    EXPECT_EQ(keyring_token(), "");
    EXPECT_FALSE(*state->store->setting("server"));
    EXPECT_FALSE(*state->store->setting("account"));
    fake.clear_log();
    EXPECT_TRUE(d.call("get_account")->is_null());
    EXPECT_TRUE(fake.log().empty());
}

TEST_F(DispatchTest, BrowserSignInOpensTheApprovalPageAndPollsUntilApproved) {
    fake.reply("POST", "/api/lightroom/connect",
               Reply::json(200, R"({"deviceCode":"d1","userCode":"WXYZ-1234","expiresAt":"2030-01-01T00:00:00Z"})"));
    auto started = d.call("start_browser_sign_in");
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(fake.log()[0].body, R"({"action":"start","client":"vusk-vedeve","scopes":["gallery_share"]})");
    auto opened = t.doubles.opener->log().entries();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].target, fake.base() + "/studio/lightroom/connect?code=WXYZ-1234");

    fake.reply("POST", "/api/lightroom/connect", Reply::json(202, "{}"));
    fake.reply("POST", "/api/lightroom/connect", Reply::json(200, R"({"token":"tok-browser"})"));
    EXPECT_TRUE(d.call("poll_browser_sign_in", Json{{"deviceCode", "d1"}})->is_null());
    EXPECT_EQ(keyring_token(), "");
    auto approved = d.call("poll_browser_sign_in", Json{{"deviceCode", "d1"}});
    ASSERT_TRUE(approved) << approved.error();
    EXPECT_EQ((*approved)["workspace"]["name"], "One");
    EXPECT_EQ(keyring_token(), "tok-browser");

    EXPECT_EQ(d.call("reopen_browser_sign_in", Json{{"userCode", "no good"}}).error(), "Invalid approval code");
}

TEST_F(DispatchTest, ArgumentsAreCheckedBeforeAnyRequest) {
    auto missing = d.call("create_collection", Json{{"galleryId", "g"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("invalid args `name` for command `create_collection`", 0), 0u);
    EXPECT_EQ(d.call("gallery_share", Json{{"galleryId", "g"}}).error(), "Sign in to VuskFolio first");
    EXPECT_TRUE(fake.log().empty());
}

}  // namespace
}  // namespace vedeve
