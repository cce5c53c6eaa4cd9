// The OAuth client table and the token endpoint call, against the token endpoint fakes over
// loopback HTTP: the pairs each grant sends and in which order, how every kind of answer is read,
// and which addresses are refused before anything is sent.
#include "cloud/oauth.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fakes/oauth_fake.hpp"
#include "platform/remotes.hpp"

namespace vedeve::cloud::oauth {
namespace {

using fakes::OAuthFake;
using fakes::Reply;

// Restores the build's client settings after a test changed them.
struct SettingsGuard {
    // The array copies the settings while the guard is constructed, so a test must create its
    // guard before its first set_client_settings; a later guard would save the changed values and
    // restore those. Slots 0, 1 and 2 are paired with their providers by hand and must match the
    // destructor.
    ClientSettings saved[3] = {client_settings(Provider::Dropbox), client_settings(Provider::Box),
                               client_settings(Provider::GoogleDrive)};
    // Runs on every way out of the scope, including the early return of a failed ASSERT, so a
    // failing test doesn't pass its settings on to the next one.
    ~SettingsGuard() {
        set_client_settings(Provider::Dropbox, saved[0]);
        set_client_settings(Provider::Box, saved[1]);
        set_client_settings(Provider::GoogleDrive, saved[2]);
    }
};

// One client is made at the first call and shared from then on. It is held by a pointer that is
// never deleted, so no destructor runs for it at process exit.
http::Client& client_of_tests() {
    static http::Client* c = new http::Client(http::ClientOptions{});
    return *c;
}

// The form pairs of a logged request, decoded, in order.
FormPairs pairs_of(const fakes::Request& r) { return fakes::form_pairs(r.body).value_or(FormPairs{{"unreadable", r.body}}); }

// Checks the table as built first, then the default addresses, then the effect of changed
// settings. The order matters: the first part relies on settings that nothing in this test has
// touched yet.
TEST(OAuthClient, TheBuildsTableAndItsSettings) {
    SettingsGuard guard;
    // This build: Dropbox only, with its built-in id.
    auto dropbox = client(Provider::Dropbox);
    ASSERT_TRUE(dropbox);
    EXPECT_EQ(dropbox->client_id, "qz7kd2hwp4lvm9x");
    EXPECT_FALSE(dropbox->client_secret);
    EXPECT_EQ(dropbox->scope, "account_info.read files.metadata.read files.content.write");
    EXPECT_EQ(dropbox->extra_params, (FormPairs{{"token_access_type", "offline"}}));
    EXPECT_TRUE(dropbox->pkce);
    EXPECT_EQ(dropbox->revoke_style, RevokeStyle::Bearer);
    // A provider without usable settings gives an empty result, not a client with an empty id, so
    // callers have to test the result before they dereference it.
    EXPECT_FALSE(client(Provider::Box));
    EXPECT_FALSE(client(Provider::GoogleDrive));

    // The default hosts, as vusk-vedeve forms them when nothing overrides them.
    const char* api = std::getenv("VUSK_VEDEVE_DROPBOX_API_URL");
    // Copied into a string before the variable is removed, because the pointer from getenv may not
    // stay valid once the environment changes.
    const std::string saved_api = api ? api : "";
    ::unsetenv("VUSK_VEDEVE_DROPBOX_API_URL");
    // client() is called again instead of reusing `dropbox`, which was made while the variable
    // could still be set. The token path sits directly under the host, while the revoke path is
    // under "/2".
    EXPECT_EQ(client(Provider::Dropbox)->token_url, "https://api.dropboxapi.com/oauth2/token");
    EXPECT_EQ(client(Provider::Dropbox)->revoke_url, "https://api.dropboxapi.com/2/auth/token/revoke");
    // Restored only if it was set before, so an unset variable stays unset and doesn't become an
    // empty one.
    if (api) ::setenv("VUSK_VEDEVE_DROPBOX_API_URL", saved_api.c_str(), 1);

    // One row per settings pair; `secret` is compared only where `exists` is true. Blanks are
    // trimmed before the check: "   " is no id, and " box-secret " becomes "box-secret". Box needs
    // both values, Drive needs only the id, and Dropbox drops a secret it is given. The last Box
    // row and the last Drive row also set up the checks after the loop, so they must stay rows
    // that yield a client.
    struct Case {
        Provider provider;
        ClientSettings settings;
        bool exists;
        std::optional<std::string> secret;
    } cases[] = {
        {Provider::Dropbox, {"   ", ""}, false, std::nullopt},
        {Provider::Dropbox, {" id ", "ignored"}, true, std::nullopt},
        {Provider::Box, {"box-id", ""}, false, std::nullopt},
        {Provider::Box, {"box-id", " \t"}, false, std::nullopt},
        {Provider::Box, {"", "box-secret"}, false, std::nullopt},
        {Provider::Box, {"box-id", " box-secret "}, true, "box-secret"},
        {Provider::GoogleDrive, {"g-id", ""}, true, std::nullopt},
        {Provider::GoogleDrive, {"g-id", "g-secret"}, true, "g-secret"},
    };
    for (const auto& c : cases) {
        set_client_settings(c.provider, c.settings);
        auto got = client(c.provider);
        // A mismatch ends the test here, since the code after the loop dereferences the Box and
        // Drive clients without testing them.
        ASSERT_EQ(got.has_value(), c.exists) << c.settings.id << "/" << c.settings.secret;
        if (got) {
            EXPECT_EQ(got->client_secret, c.secret) << c.settings.id;
        }
    }
    // Made from the last Box row, {"box-id", " box-secret "}; the Drive rows after it change only
    // Drive's settings.
    auto box = client(Provider::Box);
    EXPECT_EQ(box->client_id, "box-id");
    EXPECT_EQ(box->scope, "root_readwrite");
    EXPECT_TRUE(box->extra_params.empty());
    EXPECT_FALSE(box->pkce);
    EXPECT_EQ(box->revoke_style, RevokeStyle::FormWithClient);
    auto gdrive = client(Provider::GoogleDrive);
    EXPECT_EQ(gdrive->extra_params, (FormPairs{{"access_type", "offline"}, {"prompt", "consent"}}));
    EXPECT_TRUE(gdrive->pkce);
    EXPECT_EQ(gdrive->revoke_style, RevokeStyle::FormTokenOnly);
    // Only the end of the scope is compared, so the part in front of it can change without failing
    // the test.
    EXPECT_TRUE(gdrive->scope.ends_with("/auth/drive.file"));
}

// GoogleTest builds a new fixture for each test, so each one starts with its own fake and an empty
// request log; the exact request counts below depend on that. The guard is a member, so it saves
// the settings before SetUp changes them and restores them after TearDown.
struct TokenRequest : testing::Test {
    SettingsGuard guard;
    OAuthFake dropbox{Provider::Dropbox};

    void SetUp() override {
        // The fakes answer over plain HTTP, which is refused unless this switch is on; without it
        // no request in these tests would leave the client.
        platform::allow_loopback_http();
        ::setenv("VUSK_VEDEVE_DROPBOX_API_URL", dropbox.base().c_str(), 1);
        set_client_settings(Provider::Dropbox, {"test-client-id", ""});
    }
    // Plain HTTP is refused again once the test is over, also after a test that left the switch
    // on.
    void TearDown() override { platform::allow_loopback_http(false); }
    // Makes a new client at each call, so it follows the address and settings in force at that
    // moment; tests below change the address between two calls. It dereferences without a check,
    // so Dropbox's settings must hold an id that isn't blank.
    Client dropbox_client() { return *client(Provider::Dropbox); }
};

// Trades a code for tokens, trades the refresh token for a new access token, and only then reads
// both requests back from the fake's log.
TEST_F(TokenRequest, SendsTheGrantsPairsThenTheClientsWithoutAnAuthorizationHeader) {
    // The fake is given the challenge made from the verifier, and the request later carries the
    // verifier itself. The verifier has a space, a plus and a slash on purpose: in a form body a
    // plus that isn't escaped reads back as a space, and the verifier would no longer fit the
    // challenge.
    const std::string code = dropbox.issue_code("http://127.0.0.1:53682/oauth/callback", fakes::pkce_challenge("v e+r/ifier"));
    auto tokens = token_request(dropbox_client(), client_of_tests(),
                                {{"grant_type", "authorization_code"},
                                 {"code", code},
                                 {"redirect_uri", "http://127.0.0.1:53682/oauth/callback"},
                                 {"code_verifier", "v e+r/ifier"}});
    ASSERT_TRUE(tokens) << tokens.error().reason;
    EXPECT_EQ(tokens->expires_in, 3600u);
    ASSERT_TRUE(tokens->refresh_token);

    auto renewed = refresh(dropbox_client(), client_of_tests(), *tokens->refresh_token);
    ASSERT_TRUE(renewed) << renewed.error().reason;
    // The answer to a refresh carries no new refresh token, and refresh() leaves the field empty
    // instead of filling in the old one. A caller has to keep the token it already has.
    EXPECT_FALSE(renewed->refresh_token);
    EXPECT_NE(renewed->access_token, tokens->access_token);

    // Read before the exchange with the wrong verifier further down, so that only the two
    // successful requests are counted.
    auto log = dropbox.token_requests();
    ASSERT_EQ(log.size(), 2u);
    // Compares the whole list in order: the caller's pairs exactly as passed, then the client_id
    // that token_request adds at the end.
    EXPECT_EQ(pairs_of(log[0]), (FormPairs{{"grant_type", "authorization_code"},
                                           {"code", code},
                                           {"redirect_uri", "http://127.0.0.1:53682/oauth/callback"},
                                           {"code_verifier", "v e+r/ifier"},
                                           {"client_id", "test-client-id"}}));
    EXPECT_EQ(pairs_of(log[1]), (FormPairs{{"grant_type", "refresh_token"},
                                           {"refresh_token", *tokens->refresh_token},
                                           {"client_id", "test-client-id"}}));
    for (const auto& r : log) {
        // The client is named by a form pair in the body, so no header may name it as well.
        EXPECT_FALSE(r.header("Authorization"));
        EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    }

    // A code is bound to its verifier: a wrong one is refused by the endpoint.
    const std::string other = dropbox.issue_code("http://127.0.0.1:53682/oauth/callback", fakes::pkce_challenge("right"));
    auto wrong = token_request(dropbox_client(), client_of_tests(),
                               {{"grant_type", "authorization_code"},
                                {"code", other},
                                {"redirect_uri", "http://127.0.0.1:53682/oauth/callback"},
                                {"code_verifier", "wrong"}});
    EXPECT_EQ(wrong.error(), (OAuthError{OAuthError::Kind::Rejected, "invalid_grant"}));
}

// Sends one refresh per provider and then looks at the last pair of each body, which shows whether
// a secret was added.
TEST_F(TokenRequest, ASecretIsSentOnlyWhenTheClientHasOne) {
    OAuthFake box{Provider::Box};
    OAuthFake gdrive{Provider::GoogleDrive};
    ::setenv("VUSK_VEDEVE_BOX_API_URL", box.base().c_str(), 1);
    ::setenv("VUSK_VEDEVE_GDRIVE_TOKEN_URL", gdrive.base().c_str(), 1);
    set_client_settings(Provider::Box, {"test-client-id", "test-client-secret"});
    // A blank secret counts as none, so Drive still has a client but nothing to send as
    // client_secret.
    set_client_settings(Provider::GoogleDrive, {"test-client-id", " "});
    // Dropbox refuses a secret: its client never sends one, whatever the settings hold.
    set_client_settings(Provider::Dropbox, {"test-client-id", "a-secret"});

    for (Provider p : {Provider::Dropbox, Provider::Box, Provider::GoogleDrive}) {
        OAuthFake& fake = p == Provider::Dropbox ? dropbox : p == Provider::Box ? box : gdrive;
        // The token has to come from the fake that will receive it, which is why the fake is
        // chosen by provider first.
        auto got = refresh(*client(p), client_of_tests(), fake.issue_refresh_token());
        EXPECT_TRUE(got) << p.display_name() << ": " << got.error().reason;
    }
    // A secret goes after the client_id, so the last pair is client_secret where there is one and
    // client_id where there is none.
    EXPECT_EQ(pairs_of(box.token_requests().at(0)).back(), std::make_pair(std::string("client_secret"), std::string("test-client-secret")));
    EXPECT_EQ(pairs_of(gdrive.token_requests().at(0)).back().first, "client_id");
    EXPECT_EQ(pairs_of(dropbox.token_requests().at(0)).back().first, "client_id");
}

// Each row queues one answer and sends one refresh. A 200 must be readable in full. A 400, 401 or
// 403 is Rejected, with the body's "error" string as the reason, or "rejected" when there is no
// such string. 429 and the 5xx rows are Unreachable with an empty reason, whatever the body says.
TEST_F(TokenRequest, EveryKindOfAnswer) {
    using K = OAuthError::Kind;
    // 100 characters, past the limit of 64, so the reason is expected as 64 times 'e'.
    const std::string long_error(100, 'e');
    // 63 letters and one accented letter make 64 characters but 65 bytes in UTF-8. The row adds
    // "zz", which must be cut off, while the accented letter stays whole; a cut at 64 bytes would
    // split it.
    const std::string cut = std::string(63, 'e') + "\u00e9";  // characters, not bytes
    // Each row sets either `tokens` or `error`, and the loop picks its branch by `tokens`. A null
    // optional field counts as absent, but one of the wrong type or range spoils the whole answer,
    // as does a repeated key.
    struct Case {
        const char* name;
        Reply reply;
        std::optional<Tokens> tokens;
        std::optional<OAuthError> error;
    } cases[] = {
        {"bare", Reply::json(200, R"({"access_token":"a"})"), Tokens{"a", std::nullopt, std::nullopt}, {}},
        {"full", Reply::json(200, R"({"access_token":"a","refresh_token":"r","expires_in":60,"scope":"x"})"),
         Tokens{"a", "r", 60}, {}},
        {"nulls", Reply::json(200, R"({"access_token":"a","refresh_token":null,"expires_in":null})"),
         Tokens{"a", std::nullopt, std::nullopt}, {}},
        {"string lifetime", Reply::json(200, R"({"access_token":"a","expires_in":"3600"})"), {},
         OAuthError{K::Rejected, "unreadable token response"}},
        {"negative lifetime", Reply::json(200, R"({"access_token":"a","expires_in":-1})"), {},
         OAuthError{K::Rejected, "unreadable token response"}},
        {"twice", Reply::json(200, R"({"access_token":"a","access_token":"b"})"), {},
         OAuthError{K::Rejected, "unreadable token response"}},
        {"no access token", Reply::json(200, R"({"refresh_token":"r"})"), {},
         OAuthError{K::Rejected, "unreadable token response"}},
        {"html success", Reply::html(200, "<html>ok</html>"), {}, OAuthError{K::Rejected, "unreadable token response"}},
        {"invalid_grant", Reply::json(400, R"({"error":"invalid_grant","error_description":"expired"})"), {},
         OAuthError{K::Rejected, "invalid_grant"}},
        {"html 401", Reply::html(401, "<html>no</html>"), {}, OAuthError{K::Rejected, "rejected"}},
        {"number error", Reply::json(400, R"({"error":17})"), {}, OAuthError{K::Rejected, "rejected"}},
        {"empty 403", Reply::empty(403), {}, OAuthError{K::Rejected, "rejected"}},
        {"array", Reply::json(400, R"(["invalid_grant"])"), {}, OAuthError{K::Rejected, "rejected"}},
        {"long error", Reply::json(400, R"({"error":")" + long_error + R"("})"), {},
         OAuthError{K::Rejected, std::string(64, 'e')}},
        {"accented", Reply::json(400, R"({"error":")" + cut + R"(zz"})"), {}, OAuthError{K::Rejected, cut}},
        {"429", Reply::json(429, R"({"error":"slow_down"})"), {}, OAuthError{K::Unreachable, ""}},
        {"500", Reply::empty(500), {}, OAuthError{K::Unreachable, ""}},
        {"503", Reply::html(503, "<html>down</html>"), {}, OAuthError{K::Unreachable, ""}},
    };
    for (auto& c : cases) {
        dropbox.fail_next(c.reply);
        // The fake never issued "rt"; that doesn't matter, because the queued reply is sent in
        // place of its own answer.
        auto got = refresh(dropbox_client(), client_of_tests(), "rt");
        if (c.tokens) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().reason;
            EXPECT_EQ(*got, *c.tokens) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), *c.error) << c.name << ": " << got.error().reason;
        }
    }

    // Nothing listens: no answer at all.
    ::setenv("VUSK_VEDEVE_DROPBOX_API_URL", std::string(platform::kClosedPort).c_str(), 1);
    // The client is made after the address was changed, so it points at the closed port. The
    // result equals that of a 500, so a caller can't tell the two apart.
    auto refused = refresh(dropbox_client(), client_of_tests(), "rt");
    EXPECT_EQ(refused.error(), (OAuthError{K::Unreachable, ""}));
}

TEST_F(TokenRequest, PlainHttpOnlyToALoopbackHostAndOnlyWithTheTestSwitch) {
    // Shows that the same call succeeds while the switch is on, so the refusals below come from
    // the address check. It is also the one request counted at the end.
    ASSERT_TRUE(refresh(dropbox_client(), client_of_tests(), dropbox.issue_refresh_token()));

    platform::allow_loopback_http(false);
    auto off = refresh(dropbox_client(), client_of_tests(), "rt");
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().kind, OAuthError::Kind::Refused);
    // The message names the base address without the token path.
    EXPECT_EQ(off.error().reason,
              "Refused to connect to " + dropbox.base() + ": only https:// addresses are allowed");

    // The host isn't a loopback one, so it is refused with the switch off and with it on. The last
    // pass leaves the switch on, and TearDown turns it off.
    for (bool on : {false, true}) {
        platform::allow_loopback_http(on);
        ::setenv("VUSK_VEDEVE_DROPBOX_API_URL", "http://example.com", 1);
        auto remote = refresh(*client(Provider::Dropbox), client_of_tests(), "rt");
        ASSERT_FALSE(remote);
        EXPECT_EQ(remote.error().kind, OAuthError::Kind::Refused) << on;
    }
    // Still only the first request: the call made with the switch off was addressed to this fake
    // and never reached it.
    EXPECT_EQ(dropbox.token_requests().size(), 1u);
}

}  // namespace
}  // namespace vedeve::cloud::oauth
