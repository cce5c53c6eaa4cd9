/*
 * Holds each provider's client settings and uses them for the OAuth token calls. `client` turns
 * the current settings into a self-contained Client, which the token and revoke calls then take
 * without touching the shared settings again. Code exchanges and refreshes share one path: form
 * body, address check, send, then sorting of the answer by status. Revoking shares the form
 * encoding, and may first refresh to obtain an access token. The settings are the only shared
 * state here, and one mutex guards them.
 */
#include "cloud/oauth.hpp"

#include <mutex>

#include "cloud/hosts.hpp"
#include "platform/remotes.hpp"
#include "util/text.hpp"

#ifndef VEDEVE_DROPBOX_CLIENT_ID
#define VEDEVE_DROPBOX_CLIENT_ID ""
#endif
#ifndef VEDEVE_BOX_CLIENT_ID
#define VEDEVE_BOX_CLIENT_ID ""
#endif
#ifndef VEDEVE_BOX_CLIENT_SECRET
#define VEDEVE_BOX_CLIENT_SECRET ""
#endif
#ifndef VEDEVE_GDRIVE_CLIENT_ID
#define VEDEVE_GDRIVE_CLIENT_ID ""
#endif
#ifndef VEDEVE_GDRIVE_CLIENT_SECRET
#define VEDEVE_GDRIVE_CLIENT_SECRET ""
#endif

namespace vedeve::cloud::oauth {
namespace {

constexpr std::size_t kReasonChars = 64;

// The rows are indexed by the numeric value of Provider::Value, so their order must match that
// enum; a new provider needs a row here and a larger array. The build's definitions are only the
// starting values, which `set_client_settings` can replace.
struct Settings {
    std::mutex mutex;
    std::array<ClientSettings, 3> clients{{
        {VEDEVE_DROPBOX_CLIENT_ID, ""},
        {VEDEVE_BOX_CLIENT_ID, VEDEVE_BOX_CLIENT_SECRET},
        {VEDEVE_GDRIVE_CLIENT_ID, VEDEVE_GDRIVE_CLIENT_SECRET},
    }};
};

Settings& settings() {
    static Settings* s = new Settings;  // never destroyed: threads may still read it at exit
    return *s;
}

// The reason of a refusal: the body's "error" string, cut, or "rejected".
std::string refusal_reason(const std::string& body) {
    // Input from the network is not assumed to be JSON: an unparsable body, a non-object, or an
    // "error" that is missing or not a string all give "rejected".
    auto parsed = json::parse_strict(body);
    if (!parsed || !parsed->is_object()) return "rejected";
    auto error = parsed->find("error");
    if (error == parsed->end() || !error->is_string()) return "rejected";
    return util::first_chars(error->get<std::string>(), kReasonChars);
}

// Names and values are encoded separately before joining, so an "&" or "=" inside a value cannot
// split a pair. Two pairs become "grant_type=refresh_token&client_id=x"; no pairs give an empty
// string.
std::string form_body(const FormPairs& pairs) {
    std::string body;
    for (const auto& [name, value] : pairs) {
        if (!body.empty()) body += '&';
        body += util::form_encode(name) + '=' + util::form_encode(value);
    }
    return body;
}

}  // namespace

// Returns a copy made under the lock, so the caller can go on using it while another thread
// replaces the entry.
ClientSettings client_settings(Provider provider) {
    auto& s = settings();
    std::lock_guard lk(s.mutex);
    return s.clients[static_cast<std::size_t>(static_cast<Provider::Value>(provider))];
}

// Replaces id and secret together under the lock, so a reader never sees a mix of old and new. A
// Client built earlier keeps the values it was built with.
void set_client_settings(Provider provider, ClientSettings value) {
    auto& s = settings();
    std::lock_guard lk(s.mutex);
    s.clients[static_cast<std::size_t>(static_cast<Provider::Value>(provider))] = std::move(value);
}

// None means the provider is not configured. An id of only white space counts as empty, because
// the test comes after trimming.
std::optional<Client> client(Provider provider) {
    const ClientSettings configured = client_settings(provider);
    Client c;
    c.client_id = util::trim_white_space(configured.id);
    if (c.client_id.empty()) return std::nullopt;
    const std::string secret = util::trim_white_space(configured.secret);
    using platform::Remote;
    switch (provider) {
        case Provider::Dropbox:
            c.authorize_url = host_url(Remote::DropboxAuth, "/oauth2/authorize");
            c.token_url = host_url(Remote::DropboxApi, "/oauth2/token");
            c.revoke_url = host_url(Remote::DropboxApi, "/2/auth/token/revoke");
            c.scope = "account_info.read files.metadata.read files.content.write";
            c.extra_params = {{"token_access_type", "offline"}};
            c.pkce = true;
            c.revoke_style = RevokeStyle::Bearer;
            break;
        case Provider::Box:
            // Box is not offered without a secret, whereas Google Drive below merely leaves
            // `client_secret` unset, and the token form then omits that pair.
            if (secret.empty()) return std::nullopt;
            c.client_secret = secret;
            c.authorize_url = host_url(Remote::BoxAuth, "/api/oauth2/authorize");
            c.token_url = host_url(Remote::BoxApi, "/oauth2/token");
            c.revoke_url = host_url(Remote::BoxApi, "/oauth2/revoke");
            c.scope = "root_readwrite";
            c.pkce = false;
            c.revoke_style = RevokeStyle::FormWithClient;
            break;
        case Provider::GoogleDrive:
            if (!secret.empty()) c.client_secret = secret;
            c.authorize_url = host_url(Remote::GdriveAuth, "/o/oauth2/v2/auth");
            c.token_url = host_url(Remote::GdriveToken, "/token");
            c.revoke_url = host_url(Remote::GdriveToken, "/revoke");
            c.scope = host_url(Remote::GdriveApi, "/auth/drive.file");
            c.extra_params = {{"access_type", "offline"}, {"prompt", "consent"}};
            c.pkce = true;
            c.revoke_style = RevokeStyle::FormTokenOnly;
            break;
    }
    return c;
}

// The caller supplies the grant's own pairs, and the client's identity is appended here. Refused
// means nothing was sent; Unreachable covers a missing answer as well as the passing statuses
// sorted out by `token_answer`.
Result<Tokens, OAuthError> token_request(const Client& client, const http::Client& http, const FormPairs& pairs) {
    if (auto allowed = platform::remote_allowed(client.token_url); !allowed)
        return Err(OAuthError{OAuthError::Kind::Refused, allowed.error()});

    FormPairs form = pairs;
    form.emplace_back("client_id", client.client_id);
    if (client.client_secret) form.emplace_back("client_secret", *client.client_secret);

    auto request = http::Request::post(client.token_url,
                                       http::Body::bytes_of(form_body(form), "application/x-www-form-urlencoded"));
    // Codes, verifiers, tokens and the secret travel in the body: none may reach a debug trace.
    for (const auto& [name, value] : form)
        if (name != "grant_type" && name != "client_id" && name != "redirect_uri" && !value.empty())
            request.secret(value);

    auto answer = http.send(request);
    if (!answer) return Err(OAuthError{OAuthError::Kind::Unreachable, {}});
    return token_answer(answer->status, answer->body);
}

// Separates passing trouble from a real rejection: 503 gives Unreachable, while 400 with
// {"error":"invalid_grant"} gives Rejected with "invalid_grant". A 2xx answer whose body does not
// decode is also Rejected.
Result<Tokens, OAuthError> token_answer(long status, const std::string& body) {
    if (status == 429 || (status >= 500 && status <= 599)) return Err(OAuthError{OAuthError::Kind::Unreachable, {}});
    if (status >= 200 && status <= 299) {
        auto tokens = json::decode_text<Tokens>(body);
        if (!tokens) return Err(OAuthError{OAuthError::Kind::Rejected, "unreadable token response"});
        return std::move(tokens).value();
    }
    return Err(OAuthError{OAuthError::Kind::Rejected, refusal_reason(body)});
}

Result<Tokens, OAuthError> refresh(const Client& client, const http::Client& http, std::string_view refresh_token) {
    return token_request(client, http, {{"grant_type", "refresh_token"}, {"refresh_token", std::string(refresh_token)}});
}

// True means the provider answered in a way that counts as revoked; a refused address, a failed
// refresh or no answer gives false.
bool revoke(const Client& client, const http::Client& http, std::string_view refresh_token,
            const std::optional<std::string>& access_token) {
    if (!platform::remote_allowed(client.revoke_url)) return false;
    http::Request request = http::Request::post(client.revoke_url);
    FormPairs form;
    switch (client.revoke_style) {
        case RevokeStyle::Bearer: {
            std::string token;
            if (access_token) {
                token = *access_token;
            } else {
                // The Bearer style authorises with an access token, so without one at hand this
                // costs an extra token request.
                auto fresh = refresh(client, http, refresh_token);
                if (!fresh) return false;
                token = std::move(fresh->access_token);
            }
            request.bearer(token);
            break;
        }
        case RevokeStyle::FormWithClient:
            form = {{"client_id", client.client_id}, {"token", std::string(refresh_token)}};
            if (client.client_secret) form.emplace_back("client_secret", *client.client_secret);
            break;
        case RevokeStyle::FormTokenOnly: form = {{"token", std::string(refresh_token)}}; break;
    }
    // The Bearer style leaves the form empty, and its request goes out with no body set.
    if (!form.empty()) {
        request.body = http::Body::bytes_of(form_body(form), "application/x-www-form-urlencoded");
        for (const auto& [name, value] : form)
            if (name != "client_id" && !value.empty()) request.secret(value);
    }
    auto answer = http.send(request);
    if (!answer) return false;
    const long status = answer->status;
    // 400 and 401 count as done along with 2xx, while 403, 429 or 503 give false.
    return (status >= 200 && status <= 299) || status == 400 || status == 401;
}

}  // namespace vedeve::cloud::oauth

namespace vedeve::json {

// Only the access token is required. An answer may leave out the refresh token or the lifetime, so
// users of Tokens must handle both being absent.
Result<cloud::oauth::Tokens, Error> Decode<cloud::oauth::Tokens>::run(const Json& v) {
    ObjectReader r(v, "struct Tokens");
    cloud::oauth::Tokens t;
    t.access_token = r.req<std::string>("access_token");
    t.refresh_token = r.opt<std::string>("refresh_token");
    t.expires_in = r.opt<std::uint64_t>("expires_in");
    return r.finish(std::move(t));
}

}  // namespace vedeve::json
