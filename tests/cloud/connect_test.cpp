// The whole browser sign-in in process: the registry's connect against the providers' loopback
// fakes, with the opener double playing the browser over real HTTP, a real settings table and an
// in-memory credential store. Listeners take system-chosen ports here; the build's three ports
// are exercised through the test host (tests/signin).
#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "cloud/connections.hpp"
#include "db/store.hpp"
#include "fakes/signin_fake.hpp"
#include "platform/credentials.hpp"
#include "platform/recording.hpp"
#include "platform/remotes.hpp"
#include "support/testkit.hpp"

namespace vedeve::cloud::connections {
namespace {

using namespace std::chrono_literals;
using fakes::FormPairs;
using fakes::Reply;
using fakes::SignInFake;
using fakes::SignInState;

constexpr const char* kOwner = "http://127.0.0.1:9|ana@example.com";

struct SignIn : testing::Test {
    testkit::TempDir dir;
    std::shared_ptr<db::Store> store = *db::Store::open((dir / "vedeve.db").string());
    std::shared_ptr<platform::MemoryVault> vault = std::make_shared<platform::MemoryVault>();
    Connections registry{std::make_shared<auth::Keychain>(vault)};
    platform::RecordingOpener browser;
    SignInOptions options{{}, {20s, 5s}};
    fakes::FakeClients clients;  // the fakes' client ids and secrets, the build's again afterwards

    SignIn() {
        platform::allow_loopback_http();
        browser.set_browser_mode(platform::RecordingOpener::BrowserMode::Follow);
    }

    Result<ConnectionView, std::string> connect(Provider p) { return registry.connect(browser, *store, p, kOwner, options); }
    std::future<Result<ConnectionView, std::string>> connect_later(Provider p) {
        return std::async(std::launch::async, [this, p] { return connect(p); });
    }
    std::optional<std::string> stored_token(Provider p) {
        return *vault->get(platform::kCredentialService, auth::connection_key(p, kOwner));
    }
    std::optional<std::string> record_text(Provider p) { return *store->setting(record_key(p, kOwner)); }
    // The headings of the pages the browser double saw for its last opened address.
    std::vector<std::string> seen(std::size_t count = 2) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            auto entries = browser.log().entries();
            std::vector<std::string> out;
            if (!entries.empty() && entries.back().visits.is_array())
                for (const auto& v : entries.back().visits)
                    out.push_back(std::to_string(v.value("status", 0)) + " " + v.value("heading", std::string()));
            if (out.size() >= count || std::chrono::steady_clock::now() > deadline) return out;
            std::this_thread::sleep_for(20ms);
        }
    }
    // Waits until the browser double has been asked to open `count` addresses.
    void wait_opened(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (browser.log().entries().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
    }
};

std::vector<std::string> names(const FormPairs& pairs) {
    std::vector<std::string> out;
    for (const auto& p : pairs) out.push_back(p.first);
    return out;
}

std::string value(const FormPairs& pairs, const std::string& name) {
    for (const auto& p : pairs)
        if (p.first == name) return p.second;
    return "(absent)";
}

TEST_F(SignIn, DropboxConnectsThroughTheBrowserWithPkce) {
    SignInFake fake(Provider::Dropbox);
    fake.point_remotes();
    auto view = connect(Provider::Dropbox);
    ASSERT_TRUE(view) << view.error();
    EXPECT_TRUE(view->available && view->connected);
    EXPECT_EQ(view->account, fakes::kFakeEmail);
    ASSERT_TRUE(view->connected_at);
    EXPECT_TRUE(std::regex_match(*view->connected_at,
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << *view->connected_at;

    // The sign-in page got its pairs in order, the redirect naming the listener.
    auto queries = fake.authorize_queries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(names(queries[0]), (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "state", "scope",
                                                           "code_challenge", "code_challenge_method", "token_access_type"}));
    EXPECT_EQ(value(queries[0], "code_challenge_method"), "S256");
    EXPECT_EQ(value(queries[0], "token_access_type"), "offline");
    EXPECT_TRUE(value(queries[0], "redirect_uri").starts_with("http://127.0.0.1:"));
    EXPECT_EQ(value(queries[0], "state").size(), 43u);

    // The code went back with the verifier of that challenge and without a secret.
    const auto grants = fake.oauth().access_tokens.size();
    EXPECT_EQ(grants, 1u);
    std::vector<fakes::Request> token_calls;
    for (auto& r : fake.api_host().log())
        if (r.path == "/oauth2/token") token_calls.push_back(r);
    ASSERT_EQ(token_calls.size(), 1u);
    auto form = *fakes::form_pairs(token_calls[0].body);
    EXPECT_EQ(names(form), (std::vector<std::string>{"grant_type", "code", "redirect_uri", "code_verifier", "client_id"}));
    EXPECT_EQ(fakes::pkce_challenge(value(form, "code_verifier")), value(queries[0], "code_challenge"));
    EXPECT_EQ(value(form, "redirect_uri"), value(queries[0], "redirect_uri"));

    // Stored: the refresh token in the vault, the record in the settings, the holder in use.
    auto token = stored_token(Provider::Dropbox);
    ASSERT_TRUE(token);
    EXPECT_TRUE(fake.refresh_token_live(*token));
    EXPECT_EQ(record_text(Provider::Dropbox),
              json::write(json::Json{{"account", fakes::kFakeEmail}, {"connectedAt", *view->connected_at}}));
    EXPECT_TRUE(registry.auths().lock()->contains(auth::connection_key(Provider::Dropbox, kOwner)));
    EXPECT_EQ(seen(), (std::vector<std::string>{"302 ", "200 Connected"}));

    auto listed = registry.list(*store, kOwner);
    EXPECT_EQ(json::write(to_json(listed[0])), json::write(to_json(*view)));
}

TEST_F(SignIn, BoxAndGoogleDriveSignInTheirOwnWay) {
    for (Provider p : {Provider::Box, Provider::GoogleDrive}) {
        SignInFake fake(p);
        fake.point_remotes();
        auto view = connect(p);
        ASSERT_TRUE(view) << view.error();
        EXPECT_EQ(view->account, fakes::kFakeEmail);
        auto query = fake.authorize_queries().at(0);
        auto form = *fakes::form_pairs(fake.api_host().log().at(0).body);
        if (p == Provider::Box) {
            EXPECT_EQ(names(query),
                      (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "state", "scope"}));
            EXPECT_EQ(value(query, "scope"), "root_readwrite");
            EXPECT_EQ(names(form),
                      (std::vector<std::string>{"grant_type", "code", "redirect_uri", "client_id", "client_secret"}));
        } else {
            EXPECT_EQ(names(query), (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "state",
                                                              "scope", "code_challenge", "code_challenge_method",
                                                              "access_type", "prompt"}));
            EXPECT_EQ(value(query, "scope"), fake.api_host().base_url() + "/auth/drive.file");
            EXPECT_EQ(value(query, "prompt"), "consent");
            EXPECT_EQ(names(form),
                      (std::vector<std::string>{"grant_type", "code", "redirect_uri", "code_verifier", "client_id"}));
        }
        EXPECT_TRUE(stored_token(p));
        EXPECT_TRUE(record_text(p));
    }
}

TEST_F(SignIn, FailuresBeforeAnyTokenLeaveNothingBehind) {
    SignInFake fake(Provider::Dropbox);
    fake.point_remotes();
    struct Case {
        const char* name;
        std::function<void()> script;
        const char* message;
        std::vector<std::string> pages;
    } cases[] = {
        {"refused", [&] { fake.script(SignInState::Authorize::Error); }, "Dropbox access wasn't approved",
         {"302 ", "200 Not connected"}},
        {"no refresh token",
         [&] {
             fake.script(SignInState::Authorize::Code);
             fake.api_host().push("POST", "/oauth2/token", Reply::json(200, R"({"access_token":"a","expires_in":3600})"));
         },
         "Dropbox didn't grant offline access", {"302 ", "200 Connected"}},
        {"token endpoint down",
         [&] { fake.api_host().push("POST", "/oauth2/token", Reply::json(503, "{}")); },
         "Couldn't reach Dropbox. Check the connection and try again.", {"302 ", "200 Connected"}},
        {"token endpoint refuses",
         [&] { fake.api_host().push("POST", "/oauth2/token", Reply::json(400, R"({"error":"invalid_grant"})")); },
         "Dropbox refused the sign-in (invalid_grant)", {"302 ", "200 Connected"}},
    };
    for (auto& c : cases) {
        c.script();
        auto view = connect(Provider::Dropbox);
        ASSERT_FALSE(view) << c.name;
        EXPECT_EQ(view.error(), c.message) << c.name;
        EXPECT_EQ(seen(), c.pages) << c.name;
        EXPECT_FALSE(stored_token(Provider::Dropbox)) << c.name;
        EXPECT_FALSE(record_text(Provider::Dropbox)) << c.name;
        EXPECT_TRUE(registry.auths().lock()->empty()) << c.name;
    }
}

TEST_F(SignIn, TheAccountLabelFallsBackToTheNameThenTheProvider) {
    SignInFake fake(Provider::Dropbox);
    fake.point_remotes();
    fake.state().with_email = false;
    auto named = connect(Provider::Dropbox);
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ(named->account, fakes::kFakeName);

    fake.api_host().push("POST", "/2/users/get_current_account", Reply::json(500, "{}"));
    auto unnamed = connect(Provider::Dropbox);
    ASSERT_TRUE(unnamed) << unnamed.error();
    EXPECT_EQ(unnamed->account, "Dropbox account");
}

TEST_F(SignIn, ConnectingAgainReplacesTokenRecordAndHolder) {
    SignInFake fake(Provider::Dropbox);
    fake.point_remotes();
    auto first = connect(Provider::Dropbox);
    ASSERT_TRUE(first) << first.error();
    const auto first_token = stored_token(Provider::Dropbox);
    const auto first_holder = registry.auths().lock()->at(auth::connection_key(Provider::Dropbox, kOwner));
    std::this_thread::sleep_for(5ms);
    auto second = connect(Provider::Dropbox);
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(stored_token(Provider::Dropbox), first_token);
    EXPECT_NE(second->connected_at, first->connected_at);
    EXPECT_NE(registry.auths().lock()->at(auth::connection_key(Provider::Dropbox, kOwner)), first_holder);
}

TEST_F(SignIn, CancelAndANewerSignInEndTheWaitingOne) {
    SignInFake fake(Provider::Dropbox);
    fake.point_remotes();
    fake.script(SignInState::Authorize::NoRedirect);
    browser.set_browser_mode(platform::RecordingOpener::BrowserMode::Record);

    auto first = connect_later(Provider::Dropbox);
    wait_opened(1);
    auto second = connect_later(Provider::Dropbox);
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.get().error(), "Sign-in cancelled");
    wait_opened(2);
    // The ended sign-in left the newer one's signal in place: a cancel still reaches it.
    std::this_thread::sleep_for(50ms);
    registry.cancel_pending();
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(second.get().error(), "Sign-in cancelled");
    // Nothing waits now: a further cancel changes nothing.
    registry.cancel_pending();
    EXPECT_FALSE(*registry.pending().lock());
    EXPECT_FALSE(record_text(Provider::Dropbox));
}

TEST_F(SignIn, TimeLimitAndRefusedStartsEndTheSignInWithTheirSentence) {
    SignInFake fake(Provider::Dropbox);
    fake.point_remotes();
    fake.script(SignInState::Authorize::NoRedirect);
    options.limits.wait = 300ms;
    auto timed_out = connect(Provider::Dropbox);
    EXPECT_EQ(timed_out.error(), "The browser sign-in timed out. Try again.");

    // Every port of the list held by someone else: no browser opens.
    auto held = oauth::loopback_on({});
    ASSERT_TRUE(held);
    options.ports = {held->port()};
    const auto opened = browser.log().entries().size();
    EXPECT_EQ(connect(Provider::Dropbox).error(),
              "Couldn't start the browser sign-in: every sign-in port is in use by another app");
    EXPECT_EQ(browser.log().entries().size(), opened);

    options.ports = {};
    browser.set_failure("no browser here");
    EXPECT_EQ(connect(Provider::Dropbox).error(), "Couldn't open the browser: no browser here");
    browser.set_failure(std::nullopt);

    oauth::set_client_settings(Provider::Box, {"id-without-secret", ""});
    EXPECT_EQ(connect(Provider::Box).error(), "Box isn't set up in this build of VuskVedeve");
    EXPECT_EQ(browser.log().entries().size(), opened + 1);
}

TEST(SignInRecord, ConnectedAtIsRfc3339WithTheUtcOffsetAndFractionDigitsAsNeeded) {
    using namespace std::chrono;
    const sys_seconds base = sys_days(2026y / 12 / 16) + 22h + 5min + 9s;
    struct Case {
        nanoseconds extra;
        const char* text;
    } cases[] = {
        {0ns, "2026-12-16T22:05:09+00:00"},
        {120ms, "2026-12-16T22:05:09.120+00:00"},
        {1us, "2026-12-16T22:05:09.000001+00:00"},
        {123456700ns, "2026-12-16T22:05:09.123456700+00:00"},
        {999999999ns, "2026-12-16T22:05:09.999999999+00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(connected_at_text(time_point_cast<system_clock::duration>(base + c.extra)), c.text) << c.text;
}

TEST(SignInLabel, TheFirstStringOfTheProvidersTwoMembersCutTo120Characters) {
    const std::string long_name(130, 'n');
    struct Case {
        Provider provider;
        std::string body;
        std::optional<std::string> label;
    } cases[] = {
        {Provider::Dropbox, R"({"email":"a@b","name":{"display_name":"A"}})", "a@b"},
        {Provider::Dropbox, R"({"email":null,"name":{"display_name":"A"}})", "A"},
        {Provider::Dropbox, R"({"name":{"display_name":"A"}})", "A"},
        {Provider::Dropbox, R"({"name":"A"})", std::nullopt},
        {Provider::Dropbox, R"({"email":"a","email":"b"})", std::nullopt},
        {Provider::Dropbox, "null", std::nullopt},
        {Provider::Dropbox, "<html>", std::nullopt},
        {Provider::Box, R"({"login":"l","name":"n"})", "l"},
        {Provider::Box, R"({"login":7,"name":"n"})", "n"},
        {Provider::Box, "[\"login\"]", std::nullopt},
        {Provider::GoogleDrive, R"({"user":{"emailAddress":"e","displayName":"d"}})", "e"},
        {Provider::GoogleDrive, R"({"user":{"displayName":"d"}})", "d"},
        {Provider::GoogleDrive, R"({"emailAddress":"e"})", std::nullopt},
        {Provider::Box, "{\"login\":\"" + long_name + "\"}", long_name.substr(0, 120)},
        {Provider::Box, "{\"login\":\"" + std::string(125, 'x') + "\u00e9\"}", std::string(120, 'x')},
        {Provider::Box, "{\"login\":\"" + std::string(119, 'x') + "\u00e9\u00e9\"}", std::string(119, 'x') + "\u00e9"},
    };
    for (const auto& c : cases) EXPECT_EQ(label_from(c.provider, c.body), c.label) << c.body;
}

}  // namespace
}  // namespace vedeve::cloud::connections
