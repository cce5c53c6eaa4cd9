/*
 * Converts the remembered account to and from JSON, and keeps it in the settings store while its
 * token goes to the vault. The server address ties the two together: save_account writes it as a
 * setting, and signed_in reads it back to find the token filed under it. The capability and owner
 * lookups go through cached_account, so they answer from the last saved record without a service
 * call.
 */
#include "account/account.hpp"

#include <algorithm>

namespace vedeve::account {

using json::Json;

namespace {
constexpr std::string_view kSignInFirst = "Sign in to VuskFolio first";

// Only an unavailable store has fixed wording. Other kinds take the caller's prefix, which must
// end in its own colon and space because e.text is appended directly.
std::string credential_text(const platform::CredentialError& e, std::string_view failed_prefix) {
    if (e.kind == platform::CredentialError::Kind::Unavailable) return "Credential store unavailable: " + e.text;
    return std::string(failed_prefix) + e.text;
}
}  // namespace

// Keys here must match those the Decode below reads, since save_account stores this text and
// cached_account parses it back.
Json to_json(const Account& a) {
    Json galleries = Json::array();
    for (const auto& g : a.galleries) galleries.push_back(folio::to_json(g));
    Json j = Json::object();
    j["server"] = a.server;
    j["workspace"] = folio::to_json(a.workspace);
    j["galleries"] = std::move(galleries);
    j["profile"] = a.profile ? folio::to_json(*a.profile) : Json(nullptr);
    j["offline"] = a.offline;
    j["manage"] = a.manage;
    j["plan"] = a.plan ? folio::to_json(*a.plan) : Json(nullptr);
    return j;
}

Json to_json(const std::optional<Account>& account) { return account ? to_json(*account) : Json(nullptr); }

std::optional<Account> cached_account(db::Store& store) {
    auto text = store.setting("account");
    // The first test catches a failed read, the second an absent setting, so the double
    // dereference below always has text.
    if (!text || !*text) return std::nullopt;
    auto account = json::decode_text<Account>(**text);
    if (!account) return std::nullopt;
    return std::move(account).value();
}

Result<void> save_account(db::Store& store, const Account& account) {
    TRY(store.set_setting("server", account.server));
    return store.set_setting("account", json::write(to_json(account)));
}

Result<std::optional<std::string>> stored_token(platform::Vault& vault, std::string_view server) {
    auto got = vault.get(platform::kCredentialService, server);
    if (!got) return fail(credential_text(got.error(), "Could not read the saved VuskFolio connection: "));
    return std::move(got).value();
}

Result<void> store_token(platform::Vault& vault, std::string_view server, std::string_view token) {
    auto set = vault.set(platform::kCredentialService, server, token);
    if (!set) return fail(credential_text(set.error(), "Could not save the VuskFolio sign-in: "));
    return {};
}

Result<SignedIn> signed_in(db::Store& store, platform::Vault& vault) {
    auto server = TRY(store.setting("server"));
    if (!server) return fail(kSignInFirst);
    auto token = TRY(stored_token(vault, *server));
    // An address without a token counts as signed out, with the same message as no address.
    if (!token) return fail(kSignInFirst);
    return SignedIn{std::move(*server), std::move(*token)};
}

bool supports(db::Store& store, std::string_view capability) {
    auto account = cached_account(store);
    if (!account || !account->profile) return false;
    const auto& caps = account->profile->capabilities;
    return std::find(caps.begin(), caps.end(), capability) != caps.end();
}

std::optional<std::string> cloud_owner(db::Store& store) {
    auto account = cached_account(store);
    if (!account) return std::nullopt;
    // An empty e-mail counts as none: server S with workspace id w1 gives "S|w1".
    const std::string& owner =
        account->profile && !account->profile->email.empty() ? account->profile->email : account->workspace.id;
    return account->server + "|" + owner;
}

std::pair<bool, bool> people_settings_of(db::Store& store) {
    auto detection = store.setting("people_detection");
    auto auto_scan = store.setting("people_auto_scan");
    // The defaults differ: when neither setting can be read or neither is present, the pair is
    // {false, true}.
    const bool detect = detection && *detection && **detection == "on";
    const bool scan = !(auto_scan && *auto_scan && **auto_scan == "off");
    return {detect, scan};
}

}  // namespace vedeve::account

namespace vedeve::json {
Result<account::Account, Error> Decode<account::Account>::run(const Json& v) {
    ObjectReader r(v, "struct Account");
    account::Account a;
    a.server = r.req<std::string>("server");
    a.workspace = r.req<folio::Workspace>("workspace");
    a.galleries = r.req<std::vector<folio::Gallery>>("galleries");
    a.profile = r.opt<folio::Profile>("profile");
    a.offline = r.req<bool>("offline");
    // A record without "manage" still decodes, as false.
    a.manage = r.or_default<bool>("manage", false);
    a.plan = r.opt<folio::Plan>("plan");
    return r.finish(std::move(a));
}
}  // namespace vedeve::json
