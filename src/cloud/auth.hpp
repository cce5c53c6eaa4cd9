// The secret half of a cloud connection and its access tokens. A connection lives on as one
// refresh token in the credential store, under service "Vusk Vedeve" and the connection key
// "cloud:{destination key}:{owner key}"; `Vault` is that store as the cloud drives use it and
// `Keychain` the one implementation, over the system credential store. There is never a
// plaintext fallback.
// `Auth` is the token holder of one connection, shared by the registry and every provider client
// of that connection: it hands out a cached access token while it lasts, renews it with the
// refresh grant (rotating the stored refresh token when the provider issues a new one) and adopts
// a fresh sign-in. Its lock is held across a renewal, so at most one token request per
// connection runs at a time and callers that arrive meanwhile get the renewed token. Every
// operation blocks; any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/error.hpp"
#include "cloud/oauth.hpp"
#include "cloud/target.hpp"
#include "util/http.hpp"
#include "util/result.hpp"

namespace vedeve::platform {
class Vault;
}

namespace vedeve::cloud::auth {

// "cloud:{destination key}:{owner}": the credential store account of a connection, and the key
// of its token holder in the registry.
std::string connection_key(Provider provider, std::string_view owner);

// The secret store of refresh tokens. Errors are texts ready to show.
class Vault {
public:
    virtual ~Vault() = default;
    // The stored secret, or none when there is no entry.
    virtual Result<std::optional<std::string>, std::string> get(std::string_view key) = 0;
    // Creates the entry or replaces its secret.
    virtual Result<void, std::string> set(std::string_view key, std::string_view secret) = 0;
    // Removes the entry; a missing entry is removed already.
    virtual Result<void, std::string> remove(std::string_view key) = 0;
};

// The system credential store. A store that cannot be reached answers "Credential store
// unavailable: {}"; other failures "Couldn't read the saved connection: {}", "Couldn't save the
// connection: {}" or "Couldn't remove the saved connection: {}", with the store's own text.
class Keychain final : public Vault {
public:
    explicit Keychain(std::shared_ptr<platform::Vault> store) : store_(std::move(store)) {}
    Result<std::optional<std::string>, std::string> get(std::string_view key) override;
    Result<void, std::string> set(std::string_view key, std::string_view secret) override;
    Result<void, std::string> remove(std::string_view key) override;

private:
    std::shared_ptr<platform::Vault> store_;
};

// The monotonic clock that token lifetimes are measured on; tests give their own.
using Clock = std::chrono::steady_clock;
using Now = std::function<Clock::time_point()>;

// A cached access token, handed out while the clock is before `expiry`.
struct Access {
    std::string token;
    Clock::time_point expiry;
};

// How long a token answer's access token is handed out: "expires_in" less a minute (none below
// a minute), 3540 s when the answer gives no lifetime.
Clock::duration lifetime(const oauth::Tokens& tokens);

class Auth {
public:
    Auth(std::string key, std::optional<oauth::Client> client, std::shared_ptr<Vault> vault,
         std::shared_ptr<const http::Client> http, Provider provider, Now now = Clock::now);
    Auth(const Auth&) = delete;
    Auth& operator=(const Auth&) = delete;

    // An access token to send: the cached one while it lasts, else a renewed one.
    Result<std::string, CloudError> bearer();
    // A token renewed after the provider rejected `rejected`; when another caller has renewed it
    // meanwhile, that token without a second request.
    Result<std::string, CloudError> refreshed(std::string_view rejected);
    // Stores a sign-in's refresh token, then caches its access token. Fails with "{} didn't grant
    // offline access" when there is no refresh token (nothing is stored), or the vault's text.
    Result<void, std::string> adopt(const oauth::Tokens& tokens);
    // Asks the provider to revoke the stored refresh token, drops the cached access token and
    // deletes the stored one. Fails with the vault's text when the entry can't be deleted, else
    // with "Disconnected on this computer, but {} couldn't be reached to revoke access. …" when
    // the provider could not be reached or refused oddly; the local forgetting happens either way.
    Result<void, std::string> revoke_and_forget();

    const std::string& key() const { return key_; }
    Provider provider() const { return provider_; }
    const std::shared_ptr<Vault>& vault() const { return vault_; }

private:
    // The refresh grant with the stored refresh token; fills `slot`. Called with `mutex_` held.
    Result<std::string, CloudError> refresh(std::optional<Access>& slot);
    bool usable(const std::optional<Access>& slot) const;
    Access cache(const oauth::Tokens& tokens) const;
    std::string ended() const;

    const std::string key_;
    const std::optional<oauth::Client> client_;
    const std::shared_ptr<Vault> vault_;
    const std::shared_ptr<const http::Client> http_;
    const Provider provider_;
    const Now now_;

    std::mutex mutex_;  // held across a renewal: one token request per connection at a time
    std::optional<Access> access_;
};

}  // namespace vedeve::cloud::auth
