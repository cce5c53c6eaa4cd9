// The three drives' fakes, each connected for a signed-in account (a connection record, the refresh
// token in the system credential store and the token endpoint holding it), and a test host whose
// provider addresses and test OAuth clients point at them. test.sh runs the C++ tests in a private
// D-Bus session with an unlocked gnome-keyring.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "account/account.hpp"
#include "cloud/connections.hpp"
#include "db/store.hpp"
#include "fakes/drive_fakes.hpp"
#include "platform/credentials.hpp"
#include "support/testhost.hpp"
#include "util/ids.hpp"

namespace vedeve::testing {

inline const cloud::Provider kProviders[] = {cloud::Provider::Dropbox, cloud::Provider::Box,
                                             cloud::Provider::GoogleDrive};

inline std::string json_name(cloud::Provider p) { return std::string(p.json_name()); }

struct ConnectedDrives {
    // `extra`: further variables of the test host's environment.
    explicit ConnectedDrives(bool signed_in = true, bool connected = true, testkit::TestHost::Env extra = {}) {
        using cloud::Provider;
        const std::string email = util::random_hex(6) + "@example.com";
        const std::string owner = "http://127.0.0.1:9|" + email;
        const auto data = testkit::TestHost::data_dir(base.path());
        std::filesystem::create_directories(data);
        auto store = db::Store::open((data / "vedeve.db").string());
        EXPECT_TRUE(store);
        if (signed_in) {
            account::Account acct;
            acct.server = "http://127.0.0.1:9";
            acct.workspace = folio::Workspace{"w1", "Studio"};
            acct.profile = folio::Profile{};
            acct.profile->email = email;
            EXPECT_TRUE(account::save_account(**store, acct));
        }
        auto vault = platform::secret_service_vault();
        for (Provider p : kProviders) {
            auto& fake = fakes[static_cast<int>(static_cast<Provider::Value>(p))];
            fake = std::make_unique<fakes::DriveFake>(p);
            if (!connected) continue;
            EXPECT_TRUE((*store)->set_setting(cloud::connections::record_key(p, owner),
                                              R"({"account":"ana","connectedAt":"2026-12-01T10:00:00Z"})"));
            EXPECT_TRUE(vault->set(platform::kCredentialService, cloud::auth::connection_key(p, owner),
                                   fake->issue_refresh_token()));
        }
        store->reset();
        const std::string dropbox = fakes[0]->base(), box = fakes[1]->base(), gdrive = fakes[2]->base();
        urls = {dropbox, box, gdrive};
        testkit::TestHost::Env env{{"VUSK_VEDEVE_DROPBOX_API_URL", urls[0].c_str()},
                                   {"VUSK_VEDEVE_DROPBOX_CONTENT_URL", urls[0].c_str()},
                                   {"VUSK_VEDEVE_BOX_API_URL", urls[1].c_str()},
                                   {"VUSK_VEDEVE_BOX_UPLOAD_URL", urls[1].c_str()},
                                   {"VUSK_VEDEVE_GDRIVE_API_URL", urls[2].c_str()},
                                   {"VUSK_VEDEVE_GDRIVE_TOKEN_URL", urls[2].c_str()},
                                   {"VUSK_VEDEVE_TEST_OAUTH_DROPBOX_ID", "test-client-id"},
                                   {"VUSK_VEDEVE_TEST_OAUTH_BOX_ID", "test-client-id"},
                                   {"VUSK_VEDEVE_TEST_OAUTH_BOX_SECRET", "test-client-secret"},
                                   {"VUSK_VEDEVE_TEST_OAUTH_GDRIVE_ID", "test-client-id"}};
        for (const auto& [name, value] : extra) env[name] = value;
        host = std::make_unique<testkit::TestHost>(env, base.path());
        EXPECT_TRUE(host->ready()) << host->first_line();
    }

    fakes::DriveFake& fake(cloud::Provider p) { return *fakes[static_cast<int>(static_cast<cloud::Provider::Value>(p))]; }

    testkit::TempDir base;
    std::unique_ptr<fakes::DriveFake> fakes[3];
    std::vector<std::string> urls;
    std::unique_ptr<testkit::TestHost> host;
};

}  // namespace vedeve::testing
