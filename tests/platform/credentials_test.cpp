#include "platform/credentials.hpp"

#include <gtest/gtest.h>

#include <string>

#include "account/account.hpp"
#include "support/child_test.hpp"
#include "support/testkit.hpp"
#include "util/ids.hpp"

namespace vedeve::platform {
namespace {

// test.sh runs the C++ tests in a private D-Bus session with an unlocked gnome-keyring.
TEST(SecretServiceVault, StoresReplacesFindsAndRemovesByServiceAndAccount) {
    auto vault = secret_service_vault();
    const std::string account = "http://127.0.0.1:" + util::random_hex(4);
    const std::string service(kCredentialService);

    auto missing = vault->get(service, account);
    ASSERT_TRUE(missing) << missing.error().text;
    EXPECT_FALSE(*missing);

    ASSERT_TRUE(vault->set(service, account, "first-token"));
    ASSERT_TRUE(vault->set(service, account, "second-token"));
    auto found = vault->get(service, account);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, "second-token");
    // The address is the account name exactly: a trailing slash names another entry.
    EXPECT_FALSE(*vault->get(service, account + "/"));
    // Other tools find the entry by the same two attributes.
    EXPECT_EQ(testkit::run_capture("secret-tool lookup service 'Vusk Vedeve' account '" + account + "'"),
              "second-token");

    auto removed = vault->remove(service, account);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    auto again = vault->remove(service, account);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_FALSE(*vault->get(service, account));
}

// Without any session bus (a child process of this test binary whose environment names none).
CHILD_TEST(SecretServiceVault, WithoutASessionBusTheStoreIsUnavailableNotACrash, NoSessionBus) {
    auto vault = secret_service_vault();
    auto got = vault->get(kCredentialService, "http://127.0.0.1:1");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, CredentialError::Kind::Unavailable);
    EXPECT_FALSE(got.error().text.empty());
    auto set = vault->set(kCredentialService, "http://127.0.0.1:1", "x");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind, CredentialError::Kind::Unavailable);
    // The gallery account words it for the user, with the store's own explanation.
    auto token = account::stored_token(*vault, "http://127.0.0.1:1");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().display(), "Credential store unavailable: " + got.error().text);
}

TEST(MemoryVault, KeepsOneSecretPerServiceAndAccount) {
    MemoryVault vault;
    ASSERT_TRUE(vault.set("Vusk Vedeve", "a", "1"));
    ASSERT_TRUE(vault.set("Vusk Vedeve", "b", "2"));
    ASSERT_TRUE(vault.set("Other", "a", "3"));
    EXPECT_EQ(*vault.get("Vusk Vedeve", "a"), "1");
    EXPECT_EQ(*vault.get("Other", "a"), "3");
    EXPECT_TRUE(*vault.remove("Vusk Vedeve", "a"));
    EXPECT_FALSE(*vault.get("Vusk Vedeve", "a"));
    EXPECT_EQ(*vault.get("Vusk Vedeve", "b"), "2");

    vault.fail_with(CredentialError{CredentialError::Kind::Unavailable, "no bus"});
    auto failed = vault.get("Vusk Vedeve", "b");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "no bus");
}

}  // namespace
}  // namespace vedeve::platform
