/*
 * Answers the interface's account, page, sign-in and gallery commands by joining the settings
 * store, the vault and the service client. Both ways of signing in end alike: the token is stored
 * under the server address, then the account is loaded with it. Later gallery commands fetch that
 * pair through signed_in before they call the service. The browser way takes several calls:
 * start_browser_sign_in hands out two codes, poll_browser_sign_in is given the device code until a
 * token arrives, and reopen_browser_sign_in shows the approval page again for the user code.
 */
#include "account/commands.hpp"

#include "util/text.hpp"

namespace vedeve::account {

using json::Json;

namespace {

Unexpected<error::AppError> fail_text(std::string text) { return fail(error::msg(text)); }

// Accepts 1 to 32 ASCII letters, digits or hyphens, so "AB12-CD34" passes and "AB/CD" fails at the
// slash. reopen_browser_sign_in relies on this before the code is used to build a page address.
bool valid_user_code(const std::string& code) {
    if (code.empty() || code.size() > 32) return false;
    for (char c : code)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

Json workspace_list(const std::vector<folio::Workspace>& studios) {
    Json list = Json::array();
    for (const auto& w : studios) list.push_back(folio::to_json(w));
    return list;
}

}  // namespace

// The caller supplies the text for an absent address, since commands word it differently. A failed
// read keeps its own error and is not reported as absent.
Result<std::string> Commands::stored_server_or(std::string_view missing) const {
    auto server = TRY(services.store.setting("server"));
    if (!server) return fail(missing);
    return std::move(*server);
}

Result<Json> Commands::open(const std::string& url) const {
    auto opened = open_url(url);
    if (!opened) return fail_text(opened.error());
    return Json(nullptr);
}

// ---- the account ----

Result<Json> Commands::get_account() const {
    auto server = TRY(services.store.setting("server"));
    // Having no address, or no token for it below, is the signed-out state: the interface gets
    // null, not an error, even if an account record is still cached.
    if (!server) return Json(nullptr);
    auto token = TRY(stored_token(services.vault, *server));
    if (!token) return Json(nullptr);
    auto text = TRY(services.store.setting("account"));
    std::optional<Account> cached;
    if (text) {
        // Text that does not decode leaves cached empty and the load goes on without a fallback;
        // only a failed read of the setting ends the command.
        if (auto read = json::decode_text<Account>(*text)) cached = std::move(read).value();
    }
    // The profile is copied because the whole cached record is still needed if the load fails.
    std::optional<folio::Profile> fallback = cached ? cached->profile : std::nullopt;
    auto fresh = load_account(services, *server, *token, std::move(fallback));
    if (fresh) return to_json(*fresh);
    // A load error reaches the interface only when there is no cached record to show in its place.
    // Otherwise that record is returned marked offline; the mark is set on this local copy and not
    // saved here.
    if (!cached) return Err(std::move(fresh).error());
    cached->offline = true;
    return to_json(*cached);
}

Result<Json> Commands::refresh_galleries() const {
    constexpr std::string_view kNotConnected = "Not connected to VuskFolio";
    auto server = TRY(stored_server_or(kNotConnected));
    auto token = TRY(stored_token(services.vault, server));
    if (!token) return fail(kNotConnected);
    auto cached = cached_account(services.store);
    std::optional<folio::Profile> cached_profile = cached ? cached->profile : std::nullopt;
    // The galleries are required, while the profile lookup below may fail. Loading them first
    // means a failure returns before save_account replaces the cached record.
    auto loaded = load_galleries(services.doded, server, *token);
    if (!loaded) return fail_text(loaded.error());

    Account account;
    auto lookup = services.doded.me(server, *token);
    switch (lookup.kind) {
        case folio::MeLookup::Kind::Found:
            account.profile = std::move(lookup.profile);
            // The looked-up profile replaces the cached one whole, so the cached avatar is carried
            // over by hand; with no cached profile it is cleared.
            account.profile->avatar = cached_profile ? cached_profile->avatar : std::nullopt;
            account.plan = account.profile->plan;
            break;
        // An unreachable service says nothing about the plan, so the cached profile and its plan
        // both stand.
        case folio::MeLookup::Kind::Unreachable:
            account.profile = cached_profile;
            account.plan = cached_profile ? cached_profile->plan : std::nullopt;
            break;
        case folio::MeLookup::Kind::NotFound:
        case folio::MeLookup::Kind::Refused:
            // The profile is kept but its plan is dropped. account.plan is still empty from
            // construction; resetting the profile's own copy as well keeps a later unreachable
            // refresh from restoring the old plan out of the cache.
            account.profile = cached_profile;
            if (account.profile) account.profile->plan.reset();
            break;
    }
    account.server = server;
    account.workspace = std::move(loaded->workspace);
    account.galleries = std::move(loaded->galleries);
    account.manage = loaded->manage;
    account.offline = false;
    TRY(save_account(services.store, account));
    return to_json(account);
}

Result<Json> Commands::disconnect() const {
    auto server = TRY(services.store.setting("server"));
    if (server) {
        // The token goes first, while the address it is filed under is still known. If removal
        // fails, both settings stay as they were.
        auto removed = services.vault.remove(platform::kCredentialService, *server);
        if (!removed) {
            const auto& e = removed.error();
            if (e.kind == platform::CredentialError::Kind::Unavailable)
                return fail_text("Credential store unavailable: " + e.text);
            return fail_text("Could not remove the saved connection: " + e.text);
        }
    }
    TRY(services.store.set_setting("account", std::nullopt));
    // The address is cleared last, so a failure on the line before leaves it stored.
    TRY(services.store.set_setting("server", std::nullopt));
    return Json(nullptr);
}

// ---- pages ----

Result<Json> Commands::open_account_page(const std::string& page) const {
    // The name is compared with fixed values, so the caller's text never reaches an address unless
    // it is one of the four known pages.
    if (page == "terms") return open(folio::site_page("terms.html"));
    if (page == "privacy") return open(folio::site_page("privacy.html"));
    if (page == "signup" || page == "forgot-password") {
        auto server = folio::vuskfolio_server();
        if (!server) return fail_text(server.error());
        return open(*server + "/" + page);
    }
    return fail("Unknown page");
}

Result<Json> Commands::open_gallery(const std::string& gallery_id) const {
    auto server = TRY(stored_server_or("Not connected"));
    // The id is encoded so that a character such as a slash in it cannot add another path segment.
    return open(server + "/studio/galleries/" + util::form_encode(gallery_id));
}

Result<Json> Commands::open_studio_page(const std::string& url) const {
    auto server = TRY(stored_server_or("Not connected"));
    // What gets opened is the address studio_page returns after checking the given one against the
    // stored server, not the caller's text itself.
    auto page = folio::studio_page(server, url);
    if (!page) return fail_text(page.error());
    return open(*page);
}

Result<Json> Commands::open_plan_page() const {
    auto server = TRY(stored_server_or("Not connected"));
    return open(server + "/studio/settings/plan");
}

// ---- sign-in ----

Result<Json> Commands::sign_in(const std::string& email, const std::string& password,
                               const std::optional<std::string>& workspace_id) const {
    auto server = folio::vuskfolio_server();
    if (!server) return fail_text(server.error());
    // The e-mail is trimmed, but the password is passed exactly as typed, since spaces may belong
    // to it.
    auto outcome = services.doded.sign_in(*server, util::trim_white_space(email), password, workspace_id);
    if (!outcome) return fail_text(outcome.error());
    Json result = Json::object();
    // When a studio must be chosen, no token is stored. The interface gets a null account with the
    // list, and can call again with a workspace_id.
    if (auto* choose = std::get_if<folio::SignIn::Choose>(&outcome->form)) {
        result["account"] = nullptr;
        result["workspaces"] = workspace_list(choose->studios);
        return result;
    }
    auto& minted = std::get<folio::SignIn::Token>(outcome->form);
    // Storing comes before loading, so a credential store that cannot take the token ends the
    // sign-in before load_account runs.
    TRY(store_token(services.vault, *server, minted.token));
    auto account = TRY(load_account(services, *server, minted.token, std::move(minted.profile)));
    result["account"] = to_json(account);
    result["workspaces"] = Json::array();
    return result;
}

// Shared by the first opening and the reopening of the approval page, so both report a browser
// failure in the same words.
Result<void> Commands::open_approval(const std::string& server, const std::string& user_code) const {
    auto page = folio::approval_page(server, user_code);
    if (!page) return fail_text(page.error());
    auto opened = open_url(*page);
    if (!opened) return fail_text("Could not open the browser: " + opened.error());
    return {};
}

Result<Json> Commands::start_browser_sign_in() const {
    auto server = folio::vuskfolio_server();
    if (!server) return fail_text(server.error());
    auto started = services.doded.start_browser_sign_in(*server);
    if (!started) return fail_text(started.error());
    // A failure here ends the command, so the codes below are returned only once the page has been
    // opened.
    TRY(open_approval(*server, started->user_code));
    Json result = Json::object();
    result["deviceCode"] = started->device_code;
    result["userCode"] = started->user_code;
    result["expiresAt"] = started->expires_at;
    return result;
}

Result<Json> Commands::poll_browser_sign_in(const std::string& device_code) const {
    auto server = folio::vuskfolio_server();
    if (!server) return fail_text(server.error());
    auto polled = services.doded.poll_browser_sign_in(*server, device_code);
    if (!polled) return fail_text(polled.error());
    // An answer without a token is no error: null tells the interface that the sign-in is still
    // open.
    if (!*polled) return Json(nullptr);
    TRY(store_token(services.vault, *server, **polled));
    // This answer carries only a token, so unlike sign_in there is no profile to pass along.
    auto account = TRY(load_account(services, *server, **polled, std::nullopt));
    return to_json(account);
}

Result<Json> Commands::reopen_browser_sign_in(const std::string& user_code) const {
    if (!valid_user_code(user_code)) return fail("Invalid approval code");
    auto server = folio::vuskfolio_server();
    if (!server) return fail_text(server.error());
    TRY(open_approval(*server, user_code));
    return Json(nullptr);
}

// ---- galleries and collections ----

Result<Json> Commands::create_gallery(const std::string& title) const {
    auto who = TRY(signed_in(services.store, services.vault));
    auto created = services.doded.create_gallery(who.server, who.token, util::trim_white_space(title));
    if (!created) return fail_text(created.error());
    return folio::to_json(*created);
}

Result<Json> Commands::list_collections(const std::string& gallery_id) const {
    auto who = TRY(signed_in(services.store, services.vault));
    auto listed = services.doded.get_json<folio::Collections>(
        folio::gallery_path(who.server, gallery_id, "/collections"), who.token);
    if (!listed) return fail_text(listed.error());
    // The request succeeded but gave no collections value, which is different from an empty list
    // and gets its own message.
    if (!*listed)
        return fail("Collections need a newer VuskFolio. Photos will go to the gallery's unsorted photos.");
    return folio::to_json(**listed);
}

Result<Json> Commands::create_collection(const std::string& gallery_id, const std::string& name) const {
    auto who = TRY(signed_in(services.store, services.vault));
    auto made = services.doded.create_collection(who.server, who.token, gallery_id, util::trim_white_space(name));
    if (!made) return fail_text(made.error());
    // The answer supplies the id and name; the last field starts at 0 for a collection just made.
    return folio::to_json(folio::GalleryCollection{made->id, made->name, 0});
}

Result<Json> Commands::gallery_share(const std::string& gallery_id) const {
    auto who = TRY(signed_in(services.store, services.vault));
    // Without the capability the service is not asked, and the missing scope is returned as an
    // ordinary result. The same happens when no profile is cached, because supports is then false.
    if (!supports(services.store, "gallery_share"))
        return folio::to_json(folio::GalleryShare{folio::GalleryShare::MissingScope{}});
    auto share = services.doded.gallery_share(who.server, who.token, gallery_id);
    if (!share) return fail_text(share.error());
    return folio::to_json(*share);
}

}  // namespace vedeve::account
