// The system credential store: one secret per (service, account) pair, the Linux stand-in for
// the macOS Keychain. `Vault` is the small interface the gallery account and the cloud drives
// use; `secret_service_vault()` is the real one over libsecret (items carry the attributes
// "service" and "account"), `MemoryVault` an in-memory one for unit tests. A missing entry is a
// normal answer (none / false), told apart from a store that cannot be reached and from other
// failures. Both implementations are safe to call from several threads; the libsecret calls
// block until the store answers.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.hpp"

namespace vedeve::platform {

// The service name under which the application keeps its secrets.
inline constexpr std::string_view kCredentialService = "Vusk Vedeve";

struct CredentialError {
    enum class Kind {
        Unavailable,  // the store cannot be reached at all (no session bus, no Secret Service)
        Failed,       // the store answered with a failure for this entry
    };
    Kind kind = Kind::Failed;
    std::string text;  // the store's own error text
};

class Vault {
public:
    virtual ~Vault() = default;
    // The secret, or none when the store has no such entry.
    virtual Result<std::optional<std::string>, CredentialError> get(std::string_view service,
                                                                    std::string_view account) = 0;
    // Creates the entry or replaces its secret.
    virtual Result<void, CredentialError> set(std::string_view service, std::string_view account,
                                              std::string_view secret) = 0;
    // True when an entry was removed, false when there was none.
    virtual Result<bool, CredentialError> remove(std::string_view service, std::string_view account) = 0;
};

// The desktop's Secret Service through libsecret (gnome-keyring, KWallet, …).
std::shared_ptr<Vault> secret_service_vault();

// Secrets in memory; a test may make every call fail as an unreachable or a failing store.
class MemoryVault final : public Vault {
public:
    Result<std::optional<std::string>, CredentialError> get(std::string_view service,
                                                            std::string_view account) override;
    Result<void, CredentialError> set(std::string_view service, std::string_view account,
                                      std::string_view secret) override;
    Result<bool, CredentialError> remove(std::string_view service, std::string_view account) override;

    // Every later call fails with this error; none restores normal work.
    void fail_with(std::optional<CredentialError> error);

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
    std::optional<CredentialError> failure_;
};

}  // namespace vedeve::platform
