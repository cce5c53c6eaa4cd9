/*
 * Hands out access tokens for a connection from a cached one, and renews that with the refresh
 * token kept in the credential store. A request starts at bearer; after the provider rejects the
 * token, refreshed gets another, and both fall into the same renewal, which reads the vault, asks
 * the provider, saves a rotated refresh token and only then fills the cache. The cached token is
 * shared state behind the mutex, while the vault entry outlives the object. Signing in writes the
 * vault before the cache, and disconnecting clears the cache before deleting the entry.
 */
#include "cloud/auth.hpp"

#include <limits>

#include "platform/credentials.hpp"

namespace vedeve::cloud::auth {
namespace {

// Taken off the provider's lifetime so that a token isn't sent just as it runs out. A token good
// for 3600 s is handed out for 3540 s, the same as the default below.
constexpr std::uint64_t kMarginSeconds = 60;
constexpr std::uint64_t kDefaultSeconds = 3540;

// The store's failure as the sentence of one operation.
std::string vault_text(const platform::CredentialError& e, const char* operation) {
    // An unreachable store gives the same sentence for reading, saving and removing, so the
    // operation's text is left out here.
    if (e.kind == platform::CredentialError::Kind::Unavailable) return "Credential store unavailable: " + e.text;
    return std::string(operation) + e.text;
}

}  // namespace

// Stored entries are found again by this exact text, so a change to its format would leave
// existing connections without their refresh token.
std::string connection_key(Provider provider, std::string_view owner) {
    return "cloud:" + std::string(provider.destination_key()) + ":" + std::string(owner);
}

Result<std::optional<std::string>, std::string> Keychain::get(std::string_view key) {
    auto secret = store_->get(platform::kCredentialService, key);
    if (!secret) return Err(vault_text(secret.error(), "Couldn't read the saved connection: "));
    // A missing entry travels on as a success holding none, which lets refresh tell "sign in
    // again" from a store failure.
    return std::move(secret).value();
}

Result<void, std::string> Keychain::set(std::string_view key, std::string_view secret) {
    auto stored = store_->set(platform::kCredentialService, key, secret);
    if (!stored) return Err(vault_text(stored.error(), "Couldn't save the connection: "));
    return {};
}

Result<void, std::string> Keychain::remove(std::string_view key) {
    // false: there was no entry, which is what removing wants.
    auto removed = store_->remove(platform::kCredentialService, key);
    if (!removed) return Err(vault_text(removed.error(), "Couldn't remove the saved connection: "));
    return {};
}

Clock::duration lifetime(const oauth::Tokens& tokens) {
    std::uint64_t seconds = kDefaultSeconds;
    // The comparison guards an unsigned subtraction: 30 - 60 would wrap to a huge lifetime, so 30
    // gives 0 and the token counts as expired at once.
    if (tokens.expires_in) seconds = *tokens.expires_in >= kMarginSeconds ? *tokens.expires_in - kMarginSeconds : 0;
    // A lifetime beyond what the clock can hold is as good as forever.
    constexpr auto kMaxSeconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count());
    // This has to come before the conversion below, because so many seconds would overflow the
    // clock's finer unit.
    if (seconds >= kMaxSeconds) return Clock::duration::max();
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

Auth::Auth(std::string key, std::optional<oauth::Client> client, std::shared_ptr<Vault> vault,
           std::shared_ptr<const http::Client> http, Provider provider, Now now)
    : key_(std::move(key)),
      client_(std::move(client)),
      vault_(std::move(vault)),
      http_(std::move(http)),
      provider_(provider),
      now_(std::move(now)) {}

std::string Auth::ended() const {
    const std::string name(provider_.display_name());
    return "Your " + name + " connection has ended. Reconnect " + name + " in Settings \u2192 Connections, then retry.";
}

// The strict comparison makes a token with a zero lifetime unusable from the start. Reads the
// cache without locking, so callers hold the mutex.
bool Auth::usable(const std::optional<Access>& slot) const { return slot && now_() < slot->expiry; }

Access Auth::cache(const oauth::Tokens& tokens) const {
    const auto now = now_();
    const auto life = lifetime(tokens);
    // Saturating: an expiry past the clock's end is its end.
    const auto expiry = life >= Clock::time_point::max() - now ? Clock::time_point::max() : now + life;
    return Access{tokens.access_token, expiry};
}

Result<std::string, CloudError> Auth::bearer() {
    std::lock_guard lk(mutex_);
    if (usable(access_)) return access_->token;
    return refresh(access_);
}

Result<std::string, CloudError> Auth::refreshed(std::string_view rejected) {
    std::lock_guard lk(mutex_);
    // The clock alone can't decide here: a token the provider has just rejected may still be
    // before its expiry, so it is also compared with the rejected one.
    if (usable(access_) && access_->token != rejected) return access_->token;
    return refresh(access_);
}

// Every failure returns before the slot is written, so the cache keeps what it held.
Result<std::string, CloudError> Auth::refresh(std::optional<Access>& slot) {
    if (!client_) return Err(CloudError::reconnect(ended()));
    auto stored = vault_->get(key_);
    if (!stored) return Err(CloudError::refused(stored.error()));
    if (!*stored) return Err(CloudError::reconnect(ended()));
    const std::string& refresh_token = **stored;

    auto tokens = oauth::refresh(*client_, *http_, refresh_token);
    if (!tokens) {
        // Only a rejected grant asks the user to reconnect. An unreachable provider is a passing
        // failure, and any other refusal shows the provider's reason.
        switch (tokens.error().kind) {
            case oauth::OAuthError::Kind::Unreachable: return Err(CloudError::transient());
            case oauth::OAuthError::Kind::Rejected: return Err(CloudError::reconnect(ended()));
            case oauth::OAuthError::Kind::Refused: break;
        }
        return Err(CloudError::refused(tokens.error().reason));
    }
    // A rotated refresh token is saved before the new access token is used: losing it would end
    // the connection at the next renewal.
    if (tokens->refresh_token && *tokens->refresh_token != refresh_token) {
        if (auto saved = vault_->set(key_, *tokens->refresh_token); !saved)
            return Err(CloudError::refused(saved.error()));
    }
    slot = cache(*tokens);
    return slot->token;
}

Result<void, std::string> Auth::adopt(const oauth::Tokens& tokens) {
    if (!tokens.refresh_token) return Err(std::string(provider_.display_name()) + " didn't grant offline access");
    // A vault failure returns here, so the cache is never filled from a sign-in whose refresh
    // token wasn't saved.
    TRY(vault_->set(key_, *tokens.refresh_token));
    std::lock_guard lk(mutex_);
    access_ = cache(tokens);
    return {};
}

Result<void, std::string> Auth::revoke_and_forget() {
    std::optional<std::string> refresh_token;
    // Has to be read before the entry is removed below, since revoking needs it.
    if (auto stored = vault_->get(key_); stored && *stored) refresh_token = std::move(**stored);
    std::optional<std::string> access;
    {
        std::lock_guard lk(mutex_);
        // Only a live token can revoke: Dropbox answers an expired one 401 without revoking
        // anything, which would leave the refresh token working at Dropbox.
        if (usable(access_)) access = access_->token;
        access_.reset();
    }
    // The outcome is only noted here and reported after the removal, so a provider that can't be
    // reached doesn't keep the local entry alive.
    const bool revoked = !refresh_token || !client_ || oauth::revoke(*client_, *http_, *refresh_token, access);
    // A failed removal returns at once, so its text wins over the revocation message.
    TRY(vault_->remove(key_));
    if (!revoked) {
        const std::string name(provider_.display_name());
        return Err("Disconnected on this computer, but " + name + " couldn't be reached to revoke access. Remove VuskVedeve from your " + name + " account's connected apps.");
    }
    return {};
}

}  // namespace vedeve::cloud::auth
