/*
 * Two stores behind one interface. The libsecret one calls `open` at the start of each operation,
 * so an unreachable service ends as Unavailable, while errors of the operation itself become
 * Failed; `take` converts and frees both sorts. The in-memory one keeps its entries and a preset
 * error under a single mutex and looks at the error first, so a failing call leaves the entries as
 * they were.
 */
#include "platform/credentials.hpp"

#include <libsecret/secret.h>

namespace vedeve::platform {

namespace {

// Items are matched by their two attributes alone, so an entry made by another tool with the
// same service and account (secret-tool, a keyring manager) is the same entry.
const SecretSchema* schema() {
    // Static because libsecret gets a pointer to it on every call. The attribute names must stay
    // equal to the "service" and "account" strings passed in the calls below, and the null name
    // ends the list.
    static const SecretSchema s = {
        "com.vuskfolio.vedeve.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Takes ownership of `err`, which the caller must not touch afterwards; the message is copied
// before the error is freed. A null `err` is allowed and gives "unknown error".
CredentialError take(GError* err, CredentialError::Kind kind) {
    CredentialError out{kind, err && err->message ? err->message : "unknown error"};
    if (err) g_error_free(err);
    return out;
}

// Holds no state of its own: each call works on its own strings and its own `GError`, so no lock
// is needed here.
class SecretServiceVault final : public Vault {
public:
    Result<std::optional<std::string>, CredentialError> get(std::string_view service,
                                                            std::string_view account) override {
        TRY(open());
        // A string_view need not end in a NUL, which the C calls rely on, hence the copies. The
        // attribute pairs after `&err` are variadic and must end with nullptr.
        const std::string s(service), a(account);
        GError* err = nullptr;
        gchar* secret = secret_password_lookup_sync(schema(), nullptr, &err, "service", s.c_str(), "account",
                                                    a.c_str(), nullptr);
        // The error is checked first because a null secret comes back both for a failed lookup and
        // for a missing entry; only `err` tells them apart.
        if (err) return Err(take(err, CredentialError::Kind::Failed));
        if (!secret) return std::optional<std::string>{};
        std::string out(secret);
        // The secret belongs to libsecret's allocator and must be released with this call, which
        // also clears the memory; the copy above has to come first.
        secret_password_free(secret);
        return std::optional<std::string>(std::move(out));
    }

    Result<void, CredentialError> set(std::string_view service, std::string_view account,
                                      std::string_view secret) override {
        TRY(open());
        const std::string s(service), a(account), value(secret);
        // The name a keyring manager shows: service "app" and account "main" give "app (main)". It
        // takes no part in matching.
        const std::string label = s + " (" + a + ")";
        GError* err = nullptr;
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                 nullptr, &err, "service", s.c_str(), "account", a.c_str(), nullptr);
        // A refusal without an error object counts as a failure too.
        if (err || !ok) return Err(take(err, CredentialError::Kind::Failed));
        return {};
    }

    Result<bool, CredentialError> remove(std::string_view service, std::string_view account) override {
        TRY(open());
        const std::string s(service), a(account);
        GError* err = nullptr;
        gboolean removed =
            secret_password_clear_sync(schema(), nullptr, &err, "service", s.c_str(), "account", a.c_str(), nullptr);
        // As in `get`, FALSE alone is not a failure: it also means that nothing matched.
        if (err) return Err(take(err, CredentialError::Kind::Failed));
        return removed != FALSE;
    }

private:
    // Reaches the Secret Service (libsecret keeps the connection once made); without a session
    // bus this fails with the bus's own explanation.
    static Result<void, CredentialError> open() {
        GError* err = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
        if (!service) return Err(take(err, CredentialError::Kind::Unavailable));
        // The service is only probed here. The password calls find it for themselves, so this
        // reference is given back.
        g_object_unref(service);
        return {};
    }
};

}  // namespace

// Making the vault contacts nothing; the first operation on it does, so a missing session bus
// shows only then.
std::shared_ptr<Vault> secret_service_vault() { return std::make_shared<SecretServiceVault>(); }

Result<std::optional<std::string>, CredentialError> MemoryVault::get(std::string_view service,
                                                                     std::string_view account) {
    std::lock_guard lock(mutex_);
    if (failure_) return Err(*failure_);
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::optional<std::string>{};
    // Copied while the lock is held, so a later `set` or `remove` cannot change what the caller
    // got.
    return std::optional<std::string>(it->second);
}

Result<void, CredentialError> MemoryVault::set(std::string_view service, std::string_view account,
                                               std::string_view secret) {
    std::lock_guard lock(mutex_);
    if (failure_) return Err(*failure_);
    items_[{std::string(service), std::string(account)}] = std::string(secret);
    return {};
}

Result<bool, CredentialError> MemoryVault::remove(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    if (failure_) return Err(*failure_);
    // Keys are unique, so `erase` gives 1 or 0.
    return items_.erase({std::string(service), std::string(account)}) > 0;
}

void MemoryVault::fail_with(std::optional<CredentialError> error) {
    std::lock_guard lock(mutex_);
    // The entries are kept, so they can be read again once the error is cleared.
    failure_ = std::move(error);
}

}  // namespace vedeve::platform
