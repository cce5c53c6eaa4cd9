// The signed-in VuskFolio account as the application remembers it: the record cached as compact
// JSON under the setting "account" (with the address under "server") and the publish token in
// the credential store under that address. Nothing is kept in memory: every reader parses the
// settings again. Readers that only inform drop read errors; those that gate a service call
// return them. Thread-safe as the store and the vault are.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/store.hpp"
#include "error/error.hpp"
#include "folio/records.hpp"
#include "platform/credentials.hpp"
#include "util/json.hpp"

namespace vedeve::account {

struct Account {
    std::string server;
    folio::Workspace workspace;
    std::vector<folio::Gallery> galleries;
    std::optional<folio::Profile> profile;
    bool offline = false;
    bool manage = false;
    std::optional<folio::Plan> plan;
    bool operator==(const Account&) const = default;
};

json::Json to_json(const Account& account);
// An optional account as the interface receives it: the record, or null.
json::Json to_json(const std::optional<Account>& account);

// The cached account, or none when it is absent, unreadable or the read failed.
std::optional<Account> cached_account(db::Store& store);
// Writes "server", then "account"; the two writes are separate statements.
Result<void> save_account(db::Store& store, const Account& account);

struct SignedIn {
    std::string server;
    std::string token;
};
// The stored address and its publish token, or "Sign in to VuskFolio first".
Result<SignedIn> signed_in(db::Store& store, platform::Vault& vault);
// The publish token stored for this address (exactly as written), or none.
Result<std::optional<std::string>> stored_token(platform::Vault& vault, std::string_view server);
// Stores the publish token for this address, replacing an earlier one.
Result<void> store_token(platform::Vault& vault, std::string_view server, std::string_view token);

// True when the cached profile lists the capability, exactly as written.
bool supports(db::Store& store, std::string_view capability);
// "{server}|{e-mail, or the workspace id without one}" of the cached account.
std::optional<std::string> cloud_owner(db::Store& store);
// (detection, auto scan): detection only when "on", auto scan unless "off".
std::pair<bool, bool> people_settings_of(db::Store& store);

}  // namespace vedeve::account

namespace vedeve::json {
template <>
struct Decode<account::Account> {
    static Result<account::Account, Error> run(const Json& v);
};
}  // namespace vedeve::json
