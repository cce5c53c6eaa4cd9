// The token holder of one connection against the Dropbox token endpoint fake, on a clock the test
// moves: how long a token is handed out, when and how often it is renewed, how the stored refresh
// token rotates, how each failure reads, and the credential store's wording.
#include "cloud/auth.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <thread>

#include "fakes/oauth_fake.hpp"
#include "platform/credentials.hpp"
#include "platform/remotes.hpp"
#include "support/testkit.hpp"
#include "util/ids.hpp"

namespace vedeve::cloud::auth {
namespace {

using fakes::OAuthFake;
using fakes::Reply;
using std::chrono::seconds;

const std::string kEnded =
    "Your Dropbox connection has ended. Reconnect Dropbox in Settings \u2192 Connections, then retry.";

// A vault that counts writes and can refuse them.
class CountingVault final : public Vault {
public:
    explicit CountingVault(std::shared_ptr<Vault> inner) : inner_(std::move(inner)) {}
    Result<std::optional<std::string>, std::string> get(std::string_view key) override { return inner_->get(key); }
    Result<void, std::string> set(std::string_view key, std::string_view secret) override {
        ++sets;
        if (refuse_set) return Err(std::string("Couldn't save the connection: disk full"));
        return inner_->set(key, secret);
    }
    Result<void, std::string> remove(std::string_view key) override { return inner_->remove(key); }

    std::atomic<int> sets{0};
    std::atomic<bool> refuse_set{false};

private:
    std::shared_ptr<Vault> inner_;
};

struct AuthTest : testing::Test {
    OAuthFake fake{Provider::Dropbox};
    std::shared_ptr<platform::MemoryVault> store = std::make_shared<platform::MemoryVault>();
    std::shared_ptr<CountingVault> vault = std::make_shared<CountingVault>(std::make_shared<Keychain>(store));
    std::shared_ptr<const http::Client> http = std::make_shared<const http::Client>();
    std::shared_ptr<std::atomic<Clock::rep>> offset = std::make_shared<std::atomic<Clock::rep>>(0);
    const std::string key = connection_key(Provider::Dropbox, "http://127.0.0.1:9|ana@example.com");
    oauth::ClientSettings saved = oauth::client_settings(Provider::Dropbox);

    void SetUp() override {
        platform::allow_loopback_http();
        ::setenv("VUSK_VEDEVE_DROPBOX_API_URL", fake.base().c_str(), 1);
        oauth::set_client_settings(Provider::Dropbox, {"test-client-id", ""});
    }
    void TearDown() override {
        platform::allow_loopback_http(false);
        oauth::set_client_settings(Provider::Dropbox, saved);
    }

    std::shared_ptr<Auth> make_auth(std::optional<oauth::Client> client) {
        auto at = offset;
        return std::make_shared<Auth>(key, std::move(client), vault, http, Provider::Dropbox,
                                      [at] { return Clock::time_point(Clock::duration(at->load())); });
    }
    std::shared_ptr<Auth> make_auth() { return make_auth(oauth::client(Provider::Dropbox)); }
    void advance(Clock::duration d) { *offset += d.count(); }
    std::string stored() { return **store->get(platform::kCredentialService, key); }
    std::size_t requests() { return fake.token_requests().size(); }
    void connect() { ASSERT_TRUE(vault->set(key, fake.issue_refresh_token())); vault->sets = 0; }
};

TEST_F(AuthTest, TokensAreHandedOutForTheirLifetimeLessAMinute) {
    connect();
    auto auth = make_auth();
    struct Case {
        std::optional<json::Json> expires_in;
        Clock::duration handed_out;
    } cases[] = {
        {json::Json(3600), seconds(3540)},
        {json::Json(61), seconds(1)},
        {std::nullopt, seconds(3540)},
        {json::Json(nullptr), seconds(3540)},
    };
    for (const auto& c : cases) {
        fake.state().expires_in = c.expires_in;
        const auto before = requests();
        advance(seconds(100000));  // whatever was cached has gone
        auto first = auth->bearer();
        ASSERT_TRUE(first) << first.error().text;
        advance(c.handed_out - seconds(1));
        EXPECT_EQ(*auth->bearer(), *first);
        advance(seconds(1));
        auto next = auth->bearer();
        ASSERT_TRUE(next);
        EXPECT_NE(*next, *first);
        EXPECT_EQ(requests(), before + 2);
    }

    // Under a minute: expired at once, so every bearer renews.
    fake.state().expires_in = json::Json(30);
    advance(seconds(100000));
    const auto before = requests();
    auto a = auth->bearer();
    auto b = auth->bearer();
    EXPECT_NE(*a, *b);
    EXPECT_EQ(requests(), before + 2);

    // A lifetime the clock cannot hold saturates instead of wrapping into the past.
    fake.state().expires_in = json::Json(std::numeric_limits<std::uint64_t>::max());
    advance(seconds(100000));
    auto forever = auth->bearer();
    advance(seconds(1'000'000'000));
    EXPECT_EQ(*auth->bearer(), *forever);
    EXPECT_EQ(lifetime({"a", std::nullopt, 59}), seconds(0));
    EXPECT_EQ(lifetime({"a", std::nullopt, 60}), seconds(0));
}

TEST_F(AuthTest, ARotatedRefreshTokenIsSavedBeforeItsAccessTokenIsUsed) {
    connect();
    const std::string first = stored();
    auto auth = make_auth();

    // Unchanged or absent: nothing is written.
    fake.state().rotation = fakes::Rotation::Same;
    ASSERT_TRUE(auth->bearer());
    fake.state().rotation = fakes::Rotation::Omit;
    ASSERT_TRUE(auth->refreshed(*auth->bearer()));
    EXPECT_EQ(vault->sets.load(), 0);
    EXPECT_EQ(stored(), first);

    // A new one replaces the old, which the provider no longer accepts.
    fake.state().rotation = fakes::Rotation::New;
    auto renewed = auth->refreshed(*auth->bearer());
    ASSERT_TRUE(renewed);
    EXPECT_EQ(vault->sets.load(), 1);
    EXPECT_NE(stored(), first);
    auto again = auth->refreshed(*renewed);
    ASSERT_TRUE(again) << again.error().text;  // renewed with the saved token

    // When it cannot be saved the new access token is not used either: the next call renews.
    vault->refuse_set = true;
    const auto before = requests();
    auto unsaved = auth->refreshed(*again);
    ASSERT_FALSE(unsaved);
    EXPECT_EQ(unsaved.error(), CloudError::refused("Couldn't save the connection: disk full"));
    EXPECT_EQ(*auth->bearer(), *again);  // the earlier token is still cached and unexpired
    EXPECT_EQ(requests(), before + 1);
}

TEST_F(AuthTest, EndedTransientAndVaultFailures) {
    auto auth = make_auth();
    // No entry in the vault.
    EXPECT_EQ(auth->bearer().error(), CloudError::reconnect(kEnded));
    EXPECT_EQ(requests(), 0u);

    connect();
    fake.fail_next(Reply::json(400, R"({"error":"invalid_grant"})"));
    EXPECT_EQ(auth->bearer().error(), CloudError::reconnect(kEnded));
    fake.fail_next(Reply::html(401, "<html>no</html>"));
    EXPECT_EQ(auth->bearer().error(), CloudError::reconnect(kEnded));
    fake.fail_next(Reply::empty(503));
    EXPECT_EQ(auth->bearer().error(), CloudError::transient());
    fake.fail_next(Reply::empty(429));
    EXPECT_EQ(auth->bearer().error(), CloudError::transient());
    EXPECT_TRUE(auth->bearer());  // the entry was left in place
    EXPECT_TRUE(store->get(platform::kCredentialService, key).value());

    // A holder of a provider this build has no client for.
    EXPECT_EQ(make_auth(std::nullopt)->bearer().error(), CloudError::reconnect(kEnded));

    // The credential store cannot be read.
    store->fail_with(platform::CredentialError{platform::CredentialError::Kind::Unavailable, "no bus"});
    EXPECT_EQ(make_auth()->bearer().error(), CloudError::refused("Credential store unavailable: no bus"));
}

TEST_F(AuthTest, ConcurrentRejectionsOfOneTokenCauseOneRenewal) {
    connect();
    auto auth = make_auth();
    auto first = auth->bearer();
    ASSERT_TRUE(first);
    const auto before = requests();

    // The renewal answers slowly, so the second caller arrives while the first holds the lock.
    Reply slow;
    slow.use_hook = true;
    slow.delay = std::chrono::milliseconds(300);
    fake.fail_next(slow);
    std::string got[2];
    std::thread callers[2];
    for (int i = 0; i < 2; ++i) callers[i] = std::thread([&, i] {
            auto r = auth->refreshed(*first);
            got[i] = r ? *r : "failed: " + r.error().text;
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(got[0], got[1]);
    EXPECT_NE(got[0], *first);
    EXPECT_EQ(requests(), before + 1);

    // A different, unexpired token is handed out without asking.
    EXPECT_EQ(*auth->refreshed("an-older-token"), got[0]);
    EXPECT_EQ(requests(), before + 1);
    // The rejected one itself is renewed.
    EXPECT_NE(*auth->refreshed(got[0]), got[0]);
    EXPECT_EQ(requests(), before + 2);
}

TEST_F(AuthTest, AdoptingASignIn) {
    auto auth = make_auth();
    auto refused = auth->adopt({"at-1", std::nullopt, 3600});
    EXPECT_EQ(refused.error(), "Dropbox didn't grant offline access");
    EXPECT_EQ(vault->sets.load(), 0);
    EXPECT_FALSE(*store->get(platform::kCredentialService, key));

    ASSERT_TRUE(auth->adopt({"at-1", "rt-1", 3600}));
    EXPECT_EQ(stored(), "rt-1");
    EXPECT_EQ(*auth->bearer(), "at-1");
    advance(seconds(3540));
    fake.state().refresh_tokens.insert("rt-1");
    EXPECT_NE(*auth->bearer(), "at-1");

    vault->refuse_set = true;
    auto unsaved = make_auth()->adopt({"at-2", "rt-2", 3600});
    EXPECT_EQ(unsaved.error(), "Couldn't save the connection: disk full");
}

TEST(Keychain, WordsEachFailureOfTheStore) {
    auto store = std::make_shared<platform::MemoryVault>();
    Keychain keychain(store);
    EXPECT_EQ(*keychain.get("cloud:dropbox:o"), std::nullopt);
    EXPECT_TRUE(keychain.remove("cloud:dropbox:o"));  // missing: removed already
    ASSERT_TRUE(keychain.set("cloud:dropbox:o", "rt"));
    EXPECT_EQ(*keychain.get("cloud:dropbox:o"), "rt");
    EXPECT_EQ(**store->get("Vusk Vedeve", "cloud:dropbox:o"), "rt");
    ASSERT_TRUE(keychain.remove("cloud:dropbox:o"));
    EXPECT_EQ(*keychain.get("cloud:dropbox:o"), std::nullopt);

    using Kind = platform::CredentialError::Kind;
    store->fail_with(platform::CredentialError{Kind::Unavailable, "no bus"});
    EXPECT_EQ(keychain.get("k").error(), "Credential store unavailable: no bus");
    EXPECT_EQ(keychain.set("k", "s").error(), "Credential store unavailable: no bus");
    EXPECT_EQ(keychain.remove("k").error(), "Credential store unavailable: no bus");
    store->fail_with(platform::CredentialError{Kind::Failed, "locked"});
    EXPECT_EQ(keychain.get("k").error(), "Couldn't read the saved connection: locked");
    EXPECT_EQ(keychain.set("k", "s").error(), "Couldn't save the connection: locked");
    EXPECT_EQ(keychain.remove("k").error(), "Couldn't remove the saved connection: locked");
}

// test.sh runs the C++ tests in a private D-Bus session with an unlocked gnome-keyring.
TEST(Keychain, AdoptedTokensLandInTheSystemStoreUnderTheConnectionKey) {
    const std::string owner = "http://127.0.0.1:9|" + util::random_hex(4) + "@example.com";
    const std::string key = connection_key(Provider::Dropbox, owner);
    EXPECT_EQ(key, "cloud:dropbox:" + owner);
    auto vault = std::make_shared<Keychain>(platform::secret_service_vault());
    Auth auth(key, std::nullopt, vault, std::make_shared<const http::Client>(), Provider::Dropbox);
    ASSERT_TRUE(auth.adopt({"at", "rt-in-the-keyring", 3600}));
    EXPECT_EQ(testkit::run_capture("secret-tool lookup service 'Vusk Vedeve' account 'cloud:dropbox:" + owner + "'"),
              "rt-in-the-keyring");
    ASSERT_TRUE(vault->remove(key));
    const std::string missing = connection_key(Provider::Box, owner);
    EXPECT_EQ(*vault->get(missing), std::nullopt);
    EXPECT_TRUE(vault->remove(missing));
}

}  // namespace
}  // namespace vedeve::cloud::auth
