/*
 * Plays the sign-in page, token revocation and account call of three cloud drives as hooks on fake
 * services. install_signin ties the hooks to one shared SignInState, which also points at the
 * token endpoint's OAuthState: the page stores its codes there, and the other two look up tokens
 * there. Tests steer and read that state through SignInFake, or through the "/__signin/" routes
 * when everything sits on one service. Each state has its own mutex; handlers that need both take
 * SignInState's first and OAuthState's second, and new code must keep that order.
 */
#include "fakes/signin_fake.hpp"

#include <algorithm>
#include <cstdlib>

#include "util/ids.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vedeve::fakes {
namespace {

using cloud::Provider;

Reply error(int status, const std::string& code) {
    return Reply::json(status, json::write(json::Json{{"error", code}, {"error_description", "fake: " + code}}));
}

std::optional<std::string> first(const FormPairs& pairs, const std::string& name) {
    for (const auto& [n, v] : pairs)
        if (n == name) return v;
    return std::nullopt;
}

std::string with_query(const std::string& address, const FormPairs& pairs) {
    std::string out = address;
    // The joiner depends on whether the address already has a query: with state=s, "/cb" becomes
    // "/cb?state=s" and "/cb?x=1" becomes "/cb?x=1&state=s".
    char joiner = address.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [name, value] : pairs) {
        out += joiner + util::form_encode(name) + '=' + util::form_encode(value);
        joiner = '&';
    }
    return out;
}

Reply sign_in_page(SignInState& s, const Request& r) {
    const FormPairs query = util::form_pairs(r.query);
    std::lock_guard lk(s.mutex);
    // Logged before the checks, so a request answered 400 shows up in authorize_queries too.
    s.authorize_queries.push_back(query);
    const auto redirect = first(query, "redirect_uri");
    const auto state = first(query, "state").value_or("");
    if (!redirect || first(query, "response_type") != "code") return error(400, "invalid_request");
    switch (s.authorize) {
        case SignInState::Authorize::NoRedirect:
            return Reply::html(200, "<!doctype html><title>Sign in</title><h1>Sign in</h1>");
        case SignInState::Authorize::Error:
            return Reply(302, {}, {},
                         {{"Location", with_query(*redirect, {{"error", s.error},
                                                              {"error_description", s.error_description},
                                                              {"state", state}})}});
        case SignInState::Authorize::Code:
        case SignInState::Authorize::WrongState: break;
    }
    std::optional<std::string> challenge;
    // A challenge is kept for S256 alone; with another method or none the code is stored without
    // one.
    if (first(query, "code_challenge_method") == "S256") challenge = first(query, "code_challenge");
    const std::string code = "code-" + util::random_hex(12);
    {
        // Stored before the redirect is returned, so the code is known by the time the client
        // tries to exchange it.
        std::lock_guard token_lock(s.oauth->mutex);
        s.oauth->codes[code] = {*redirect, challenge};
    }
    // The code is issued and stored in this script as well; the difference is the state, where
    // "abc" comes back as "not-abc", so a client can notice by the state alone.
    const std::string given = s.authorize == SignInState::Authorize::WrongState ? "not-" + state : state;
    return Reply(302, {}, {}, {{"Location", with_query(*redirect, {{"code", code}, {"state", given}})}});
}

// The refresh token behind a live access token, or none.
std::optional<std::string> live_grant(SignInState& s, const Request& r) {
    // The caller holds s.mutex, which guards s.expired; the token endpoint's mutex is taken
    // further down.
    auto header = r.header("Authorization");
    if (!header || !header->starts_with("Bearer ")) return std::nullopt;
    const std::string token = header->substr(7);
    // Expiry is a list kept apart from access_grants, so a token on it is refused even while its
    // grant is still there.
    if (std::find(s.expired.begin(), s.expired.end(), token) != s.expired.end()) return std::nullopt;
    std::lock_guard lk(s.oauth->mutex);
    auto it = s.oauth->access_grants.find(token);
    if (it == s.oauth->access_grants.end()) return std::nullopt;
    return it->second;
}

// Needs s.mutex held by the caller and the token endpoint's mutex free, since it locks that one
// itself. The token is logged in s.revoked whether or not the erase found it.
void revoke_token(SignInState& s, const std::string& token) {
    {
        std::lock_guard lk(s.oauth->mutex);
        s.oauth->refresh_tokens.erase(token);
    }
    s.revoked.push_back(token);
}

Reply revocation(SignInState& s, const Request& r) {
    std::lock_guard lk(s.mutex);
    // Dropbox names no token in the request: the bearer's access token leads to the refresh token
    // to revoke, and the body must be empty.
    if (s.provider == Provider::Dropbox) {
        if (!r.body.empty()) return error(400, "invalid_request");
        auto grant = live_grant(s, r);
        if (!grant) return error(401, "expired_access_token");
        revoke_token(s, *grant);
        return Reply::json(200, "null");
    }
    auto type = r.header("Content-Type");
    auto pairs = form_pairs(r.body);
    if (!type || !type->starts_with("application/x-www-form-urlencoded") || !pairs) return error(400, "invalid_request");
    if (s.provider == Provider::Box) {
        // The size test comes first, so the indexing stays in range. The three pairs must arrive
        // in exactly this order, and a wrong name, order or secret gives the same invalid_client.
        const bool client_ok = pairs->size() == 3 && (*pairs)[0] == FormPairs::value_type{"client_id", s.oauth->client_id} &&
                               (*pairs)[1].first == "token" &&
                               (*pairs)[2] == FormPairs::value_type{"client_secret", s.oauth->client_secret.value_or("")};
        if (!client_ok) return error(400, "invalid_client");
        revoke_token(s, (*pairs)[1].second);
        return Reply::empty(200);
    }
    if (pairs->size() != 1 || (*pairs)[0].first != "token") return error(400, "invalid_request");
    const std::string token = (*pairs)[0].second;
    // The lock below is released before revoke_token takes the same mutex. s.mutex stays held
    // throughout, so two revocations cannot both find the token: the second gets 400
    // invalid_token.
    bool known = false;
    {
        std::lock_guard token_lock(s.oauth->mutex);
        known = s.oauth->refresh_tokens.contains(token);
    }
    if (!known) return error(400, "invalid_token");
    revoke_token(s, token);
    return Reply::json(200, "{}");
}

Reply account(SignInState& s, const Request& r) {
    std::lock_guard lk(s.mutex);
    // The token is checked before the body, so a refused token gives 401 even when the body is
    // wrong too.
    if (!live_grant(s, r)) return error(401, "invalid_access_token");
    json::Json out = json::Json::object();
    switch (s.provider) {
        case Provider::Dropbox:
            if (r.body != "null") return error(400, "invalid_request");
            out["account_id"] = "dbid:fake";
            out["name"] = json::Json{{"given_name", "Ana"}, {"display_name", kFakeName}};
            // Without with_email the member is missing altogether, not null or empty.
            if (s.with_email) out["email"] = kFakeEmail;
            break;
        case Provider::Box:
            out["type"] = "user";
            out["name"] = kFakeName;
            if (s.with_email) out["login"] = kFakeEmail;
            break;
        case Provider::GoogleDrive: {
            json::Json user = json::Json{{"kind", "drive#user"}, {"displayName", kFakeName}};
            if (s.with_email) user["emailAddress"] = kFakeEmail;
            out["user"] = user;
            break;
        }
    }
    return Reply::json(200, json::write(out));
}

void install_control(FakeService& service, const std::shared_ptr<SignInState>& state) {
    service.set_hook("POST", "/__signin/script", [state](const Request& r) {
        auto body = json::parse_strict(r.body);
        if (!body || !body->is_object()) return Reply::text(400, "need {\"authorize\", \"email\"}");
        std::lock_guard lk(state->mutex);
        // An absent member leaves its setting as it was. An unknown "authorize" value returns
        // before "email" is looked at, so such a request changes nothing.
        if (auto it = body->find("authorize"); it != body->end()) {
            if (*it == "code") state->authorize = SignInState::Authorize::Code;
            else if (*it == "error") state->authorize = SignInState::Authorize::Error;
            else if (*it == "wrong_state") state->authorize = SignInState::Authorize::WrongState;
            else if (*it == "no_redirect") state->authorize = SignInState::Authorize::NoRedirect;
            else return Reply::text(400, "unknown \"authorize\"");
        }
        if (auto it = body->find("email"); it != body->end() && it->is_boolean()) state->with_email = it->get<bool>();
        return Reply::empty(204);
    });
    service.set_hook("GET", "/__signin/authorize", [state](const Request&) {
        std::lock_guard lk(state->mutex);
        json::Json out = json::Json::array();
        for (const auto& query : state->authorize_queries) {
            // Pairs go out as two-element arrays, which keep the order and the repeated names that
            // an object would lose.
            json::Json pairs = json::Json::array();
            for (const auto& [name, value] : query) pairs.push_back(json::Json::array({name, value}));
            out.push_back(pairs);
        }
        return Reply::json(200, json::write(out));
    });
}

void install_on_one(FakeService& service, Provider provider) {
    // install_oauth runs first because its state is an argument of install_signin. Once this
    // function returns, the hooks' copies of the shared pointer keep the state alive.
    auto state = install_signin(service, service, install_oauth(service, provider));
    install_control(service, state);
}

}  // namespace

std::string authorize_path(Provider provider) {
    switch (provider) {
        case Provider::Dropbox: return "/oauth2/authorize";
        case Provider::Box: return "/api/oauth2/authorize";
        case Provider::GoogleDrive: break;
    }
    return "/o/oauth2/v2/auth";
}

std::string revoke_path(Provider provider) {
    switch (provider) {
        case Provider::Dropbox: return "/2/auth/token/revoke";
        case Provider::Box: return "/oauth2/revoke";
        case Provider::GoogleDrive: break;
    }
    return "/revoke";
}

std::string account_path(Provider provider) {
    switch (provider) {
        case Provider::Dropbox: return "/2/users/get_current_account";
        case Provider::Box: return "/2.0/users/me";
        case Provider::GoogleDrive: break;
    }
    return "/drive/v3/about";
}

std::shared_ptr<SignInState> install_signin(FakeService& auth_host, FakeService& api_host,
                                            std::shared_ptr<OAuthState> oauth) {
    auto state = std::make_shared<SignInState>();
    // Read before the move below empties oauth.
    state->provider = oauth->provider;
    state->oauth = std::move(oauth);
    const Provider p = state->provider;
    auth_host.set_hook("GET", authorize_path(p), [state](const Request& r) { return sign_in_page(*state, r); });
    api_host.set_hook("POST", revoke_path(p), [state](const Request& r) { return revocation(*state, r); });
    api_host.set_hook(p == Provider::Dropbox ? "POST" : "GET", account_path(p),
                      [state](const Request& r) { return account(*state, r); });
    return state;
}

void install_dropbox_signin(FakeService& service) { install_on_one(service, Provider::Dropbox); }
void install_box_signin(FakeService& service) { install_on_one(service, Provider::Box); }
void install_gdrive_signin(FakeService& service) { install_on_one(service, Provider::GoogleDrive); }

FakeClients::FakeClients() {
    // saved_ holds the settings in the order Dropbox, Box, Google Drive. The destructor reads them
    // back by position, so both loops must keep the same order.
    for (Provider p : {Provider::Dropbox, Provider::Box, Provider::GoogleDrive})
        saved_.push_back(cloud::oauth::client_settings(p));
    cloud::oauth::set_client_settings(Provider::Dropbox, {"test-client-id", ""});
    cloud::oauth::set_client_settings(Provider::Box, {"test-client-id", "test-client-secret"});
    cloud::oauth::set_client_settings(Provider::GoogleDrive, {"test-client-id", ""});
}

FakeClients::~FakeClients() {
    std::size_t i = 0;
    for (Provider p : {Provider::Dropbox, Provider::Box, Provider::GoogleDrive})
        cloud::oauth::set_client_settings(p, saved_[i++]);
}

SignInFake::SignInFake(Provider provider) : auth_(FakeService::start()), api_(FakeService::start()) {
    state_ = install_signin(*auth_, *api_, install_oauth(*api_, provider));
}

std::vector<std::pair<std::string, std::string>> SignInFake::remotes() const {
    const std::string auth = auth_->base_url();
    const std::string api = api_->base_url();
    switch (state_->provider) {
        case Provider::Dropbox: return {{"VUSK_VEDEVE_DROPBOX_AUTH_URL", auth}, {"VUSK_VEDEVE_DROPBOX_API_URL", api}};
        case Provider::Box: return {{"VUSK_VEDEVE_BOX_AUTH_URL", auth}, {"VUSK_VEDEVE_BOX_API_URL", api}};
        case Provider::GoogleDrive: break;
    }
    // Google Drive has a separate variable for its token address, which points at the API service
    // as well.
    return {{"VUSK_VEDEVE_GDRIVE_AUTH_URL", auth},
            {"VUSK_VEDEVE_GDRIVE_TOKEN_URL", api},
            {"VUSK_VEDEVE_GDRIVE_API_URL", api}};
}

void SignInFake::point_remotes() const {
    // Replaces values already set, for the whole process, and nothing here puts them back. setenv
    // must not run while other threads read the environment.
    for (const auto& [name, value] : remotes()) ::setenv(name.c_str(), value.c_str(), 1);
}

void SignInFake::script(SignInState::Authorize authorize) {
    std::lock_guard lk(state_->mutex);
    state_->authorize = authorize;
}

std::string SignInFake::issue_refresh_token() {
    const std::string token = "rt-" + util::random_hex(12);
    std::lock_guard lk(state_->oauth->mutex);
    state_->oauth->refresh_tokens.insert(token);
    return token;
}

std::vector<FormPairs> SignInFake::authorize_queries() {
    std::lock_guard lk(state_->mutex);
    // Returned as a copy made under the lock, as later requests go on appending.
    return state_->authorize_queries;
}

std::vector<std::string> SignInFake::revoked() {
    std::lock_guard lk(state_->mutex);
    return state_->revoked;
}

void SignInFake::expire_access_tokens() {
    // The issued tokens are copied and the first lock released before the state's mutex is taken;
    // holding both in this order while a handler holds them in the other could deadlock.
    std::vector<std::string> issued;
    {
        std::lock_guard lk(state_->oauth->mutex);
        issued = state_->oauth->access_tokens;
    }
    std::lock_guard lk(state_->mutex);
    // Replaces the earlier list with the tokens known now, so one handed out later is not on it.
    state_->expired = std::move(issued);
}

// Turns false once revoke_token has erased the token.
bool SignInFake::refresh_token_live(const std::string& refresh_token) {
    std::lock_guard lk(state_->oauth->mutex);
    return state_->oauth->refresh_tokens.contains(refresh_token);
}

}  // namespace vedeve::fakes
