// One provider's drive fake with a connection to it, as the provider clients see it: the fake's
// address in every one of the provider's address variables, the test OAuth client, a refresh
// token in an in-memory vault and the registry's kind of HTTP client (or a test's own).
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "cloud/connections.hpp"
#include "cloud/oauth.hpp"
#include "fakes/drive_fakes.hpp"
#include "platform/credentials.hpp"
#include "platform/remotes.hpp"

namespace vedeve::cloud::testing {

inline std::shared_ptr<const http::Client> registry_like_client(std::chrono::milliseconds whole = std::chrono::seconds(90)) {
    http::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(15);
    options.request_timeout = whole;
    options.redirects = http::Redirects::off();
    return std::make_shared<const http::Client>(options);
}

// The provider's address variables, every one set to `base`.
inline void point_provider_at(Provider p, const std::string& base) {
    const char* vars[3][3] = {
        {"VUSK_VEDEVE_DROPBOX_API_URL", "VUSK_VEDEVE_DROPBOX_CONTENT_URL", nullptr},
        {"VUSK_VEDEVE_BOX_API_URL", "VUSK_VEDEVE_BOX_UPLOAD_URL", nullptr},
        {"VUSK_VEDEVE_GDRIVE_API_URL", "VUSK_VEDEVE_GDRIVE_TOKEN_URL", nullptr},
    };
    for (const char* v : vars[static_cast<int>(static_cast<Provider::Value>(p))])
        if (v) ::setenv(v, base.c_str(), 1);
}

struct DriveWorld {
    explicit DriveWorld(Provider provider, std::shared_ptr<const http::Client> client = registry_like_client())
        : provider(provider), fake(provider) {
        platform::allow_loopback_http();
        point_provider_at(provider, fake.base());
        saved = oauth::client_settings(provider);
        oauth::set_client_settings(provider, {"test-client-id", provider == Provider::Box ? "test-client-secret" : ""});
        const std::string key = auth::connection_key(provider, "owner");
        (void)store->set(platform::kCredentialService, key, fake.issue_refresh_token());
        remote = std::make_shared<connections::AnyRemote>();
        remote->provider = provider;
        remote->http = client;
        remote->auth = std::make_shared<auth::Auth>(key, oauth::client(provider), vault, client, provider);
        const std::string base = fake.base();
        switch (provider) {
            case Provider::Dropbox: remote->api_base = base + "/2", remote->second_base = base + "/2"; break;
            case Provider::Box: remote->api_base = base + "/2.0", remote->second_base = base + "/api/2.0"; break;
            case Provider::GoogleDrive:
                remote->api_base = base + "/drive/v3", remote->second_base = base + "/upload/drive/v3";
                break;
        }
    }
    ~DriveWorld() { oauth::set_client_settings(provider, saved); }

    // Requests to the drive's routes whose method is `method`.
    std::vector<fakes::Request> requests(const std::string& method) const {
        std::vector<fakes::Request> out;
        for (auto& r : fake.drive_requests())
            if (r.method == method) out.push_back(std::move(r));
        return out;
    }
    std::size_t token_requests() {
        std::size_t n = 0;
        for (const auto& r : fake.service().log())
            if (r.path == fakes::token_path(provider)) ++n;
        return n;
    }

    Provider provider;
    fakes::DriveFake fake;
    std::shared_ptr<platform::MemoryVault> store = std::make_shared<platform::MemoryVault>();
    std::shared_ptr<auth::Keychain> vault = std::make_shared<auth::Keychain>(store);
    oauth::ClientSettings saved;
    std::shared_ptr<connections::AnyRemote> remote;
};

}  // namespace vedeve::cloud::testing
