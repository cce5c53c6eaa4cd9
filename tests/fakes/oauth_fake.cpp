/*
 * Plays an OAuth token endpoint over state kept in memory. Codes and refresh tokens are issued
 * in-process through OAuthFake or over HTTP through the control routes, and both ways record them
 * in one OAuthState. A token request is parsed as a form, checked for its client and then for its
 * grant, and answered with a new access token that is recorded with the refresh token behind it.
 * The hooks and the test share the state, whose mutex guards the codes and tokens. A code or
 * refresh token must be issued before a request can redeem it.
 */
#include "fakes/oauth_fake.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <cstring>

#include "util/ids.hpp"

namespace vedeve::fakes {
namespace {

// Gives 0 to 15, or -1 for any other character, which `form_decode` tests for before it calculates
// with the result.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> form_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%') {
            // Both digits must lie inside the input, so a trailing "%4" is refused, as is "%zz".
            // "%2F" gives 2 * 16 + 15 = 47, a slash; `i` then skips the two digits and the loop's
            // own step passes the percent sign.
            if (i + 2 >= s.size() || hex_digit(s[i + 1]) < 0 || hex_digit(s[i + 2]) < 0) return std::nullopt;
            out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

Reply error(int status, const std::string& code) {
    return Reply::json(status, json::write(json::Json{{"error", code}, {"error_description", "fake: " + code}}));
}

// Takes the pair `name` from the front of `pairs`, or none when another pair comes first.
std::optional<std::string> take(FormPairs& pairs, std::size_t& at, const std::string& name) {
    // `at` does not move on a mismatch, so an optional pair can be tried and passed over, while a
    // required pair in the wrong place comes back as none.
    if (at >= pairs.size() || pairs[at].first != name) return std::nullopt;
    return pairs[at++].second;
}

// `grant`: the refresh token the access token stands for.
Reply tokens(OAuthState& s, std::optional<std::string> refresh_token, const std::string& grant) {
    // The caller must hold `s.mutex`: the state is changed here without locking, and a std::mutex
    // must not be locked again by the thread that holds it.
    json::Json out = json::Json::object();
    const std::string access = "at-" + util::random_hex(12);
    s.access_tokens.push_back(access);
    s.access_grants[access] = grant;
    out["access_token"] = access;
    out["token_type"] = "bearer";
    if (s.expires_in) out["expires_in"] = *s.expires_in;
    if (refresh_token) out["refresh_token"] = *refresh_token;
    return Reply::json(200, json::write(out));
}

Reply token_endpoint(OAuthState& s, const Request& r) {
    if (r.header("Authorization")) return error(400, "invalid_request");
    auto type = r.header("Content-Type");
    if (!type || !type->starts_with("application/x-www-form-urlencoded")) return error(400, "invalid_request");
    auto pairs = form_pairs(r.body);
    if (!pairs) return error(400, "invalid_request");

    // Held until the answer is built, so checking and using up a code or token is one step: two
    // requests racing with the same code cannot both redeem it.
    std::lock_guard lk(s.mutex);
    std::size_t at = 0;
    auto grant = take(*pairs, at, "grant_type");
    if (!grant) return error(400, "invalid_request");

    std::optional<std::string> code, redirect_uri, verifier, refresh_token;
    if (*grant == "authorization_code") {
        code = take(*pairs, at, "code");
        redirect_uri = take(*pairs, at, "redirect_uri");
        if (!code || !redirect_uri) return error(400, "invalid_request");
        // May be absent; whether it had to be there is known only once the code's stored challenge
        // is found.
        verifier = take(*pairs, at, "code_verifier");
    } else if (*grant == "refresh_token") {
        refresh_token = take(*pairs, at, "refresh_token");
        if (!refresh_token) return error(400, "invalid_request");
    } else {
        return error(400, "unsupported_grant_type");
    }

    auto client_id = take(*pairs, at, "client_id");
    if (!client_id) return error(400, "invalid_request");
    auto secret = take(*pairs, at, "client_secret");
    // A pair left over is unknown, repeated or out of place. For example, "client_secret" sent
    // before "client_id" already fails above, because `take` looks only at the next pair.
    if (at != pairs->size()) return error(400, "invalid_request");
    // Both secrets are optionals, and an empty one equals only another empty one. A secret is thus
    // demanded when one is configured and refused when none is. This check comes before the code
    // is looked up, so a request with the wrong client does not use the code up.
    if (*client_id != s.client_id || secret != s.client_secret) return error(401, "invalid_client");

    if (code) {
        auto found = s.codes.find(*code);
        if (found == s.codes.end()) return error(400, "invalid_grant");
        // Copied because the erase below destroys the map entry that `found` points to, and the
        // checks after it still need the redirect address and challenge.
        const auto bound = found->second;
        s.codes.erase(found);  // a code is good for one attempt, right or wrong
        if (bound.redirect_uri != *redirect_uri) return error(400, "invalid_grant");
        // Challenge and verifier must both be present or both be absent. After this line a
        // verifier implies a challenge, which makes the dereference below valid.
        if (bound.challenge.has_value() != verifier.has_value()) return error(400, "invalid_grant");
        if (verifier && pkce_challenge(*verifier) != *bound.challenge) return error(400, "invalid_grant");
        const std::string issued = "rt-" + util::random_hex(12);
        s.refresh_tokens.insert(issued);
        // The new refresh token is passed twice: once to appear in the answer, once as the grant
        // recorded for the access token.
        return tokens(s, issued, issued);
    }

    // Without a code the grant is "refresh_token", and its value was required above, so it can be
    // dereferenced here.
    if (!s.refresh_tokens.contains(*refresh_token)) return error(400, "invalid_grant");
    switch (s.rotation) {
        case Rotation::Omit: return tokens(s, std::nullopt, *refresh_token);
        case Rotation::Same: return tokens(s, *refresh_token, *refresh_token);
        case Rotation::New: break;
    }
    // The old token is removed, so using it again gives "invalid_grant". Access tokens issued
    // earlier keep the old token as their recorded grant.
    s.refresh_tokens.erase(*refresh_token);
    const std::string rotated = "rt-" + util::random_hex(12);
    s.refresh_tokens.insert(rotated);
    return tokens(s, rotated, rotated);
}

// Takes the mutex itself, as `new_refresh_token` does, so neither may be called while it is held.
// Without a challenge the code must later be redeemed without a verifier.
std::string new_code(OAuthState& s, std::string redirect_uri, std::optional<std::string> challenge) {
    std::lock_guard lk(s.mutex);
    const std::string code = "code-" + util::random_hex(12);
    s.codes[code] = {std::move(redirect_uri), std::move(challenge)};
    return code;
}

std::string new_refresh_token(OAuthState& s) {
    std::lock_guard lk(s.mutex);
    const std::string token = "rt-" + util::random_hex(12);
    s.refresh_tokens.insert(token);
    return token;
}

}  // namespace

// Splits at each "&" and then at the first "=", before decoding, so an encoded "%26" or "%3D"
// stays part of its value and "a=b=c" gives "a" and "b=c". An empty body gives an empty list
// rather than none, and a trailing "&" is accepted, but "a=1&&b=2" is malformed because its middle
// pair has no "=".
std::optional<FormPairs> form_pairs(std::string_view body) {
    FormPairs out;
    while (!body.empty()) {
        auto amp = body.find('&');
        auto pair = body.substr(0, amp);
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
        auto eq = pair.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        auto name = form_decode(pair.substr(0, eq));
        auto value = form_decode(pair.substr(eq + 1));
        if (!name || !value) return std::nullopt;
        out.emplace_back(std::move(*name), std::move(*value));
    }
    return out;
}

std::string token_path(cloud::Provider provider) {
    return provider == cloud::Provider::GoogleDrive ? "/token" : "/oauth2/token";
}

std::string pkce_challenge(const std::string& verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The encoded length counts the terminating NUL: 32 digest bytes need 43 characters, so 44 are
    // reserved and the resize below cuts the string back to 43.
    std::string out(sodium_base64_encoded_len(length, variant), '\0');
    sodium_bin2base64(out.data(), out.size(), digest, length, variant);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::shared_ptr<OAuthState> install_oauth(FakeService& service, cloud::Provider provider) {
    auto state = std::make_shared<OAuthState>();
    state->provider = provider;
    // The other providers keep the defaults of OAuthState: no secret, and no refresh token in a
    // refresh answer.
    if (provider == cloud::Provider::Box) {
        state->client_secret = "test-client-secret";
        state->rotation = Rotation::New;
    }
    // Each hook holds its own share of the state, so the state lives as long as any route that
    // uses it.
    service.set_hook("POST", token_path(provider), [state](const Request& r) { return token_endpoint(*state, r); });
    service.set_hook("POST", "/__oauth/code", [state](const Request& r) {
        auto body = json::parse_strict(r.body);
        if (!body || !body->is_object() || !body->contains("redirect_uri") || !(*body)["redirect_uri"].is_string())
            return Reply::text(400, "need {\"redirect_uri\", \"code_challenge\"}");
        std::optional<std::string> challenge;
        // A "code_challenge" that is missing or not a string counts as no challenge rather than as
        // an error.
        if (body->contains("code_challenge") && (*body)["code_challenge"].is_string())
            challenge = (*body)["code_challenge"].get<std::string>();
        const auto code = new_code(*state, (*body)["redirect_uri"].get<std::string>(), challenge);
        return Reply::json(200, json::write(json::Json{{"code", code}}));
    });
    service.set_hook("POST", "/__oauth/refresh_token", [state](const Request&) {
        return Reply::json(200, json::write(json::Json{{"refresh_token", new_refresh_token(*state)}}));
    });
    return state;
}

void install_dropbox_oauth(FakeService& service) { install_oauth(service, cloud::Provider::Dropbox); }
void install_box_oauth(FakeService& service) { install_oauth(service, cloud::Provider::Box); }
void install_gdrive_oauth(FakeService& service) { install_oauth(service, cloud::Provider::GoogleDrive); }

// `service_` is declared before `state_` and so is built first, which installing the routes relies
// on.
OAuthFake::OAuthFake(cloud::Provider provider)
    : service_(FakeService::start()), state_(install_oauth(*service_, provider)) {}

std::string OAuthFake::issue_code(const std::string& redirect_uri, std::optional<std::string> challenge) {
    return new_code(*state_, redirect_uri, std::move(challenge));
}

std::string OAuthFake::issue_refresh_token() { return new_refresh_token(*state_); }

// Later refreshes with this token get "invalid_grant"; the records of access tokens already issued
// stay. An unknown token changes nothing.
void OAuthFake::revoke(const std::string& refresh_token) {
    std::lock_guard lk(state_->mutex);
    state_->refresh_tokens.erase(refresh_token);
}

// The path comes from the state's provider, so the reply lands on the same route that
// `install_oauth` set up.
void OAuthFake::fail_next(Reply reply) { service_->push("POST", token_path(state_->provider), std::move(reply)); }

std::vector<Request> OAuthFake::token_requests() const {
    std::vector<Request> out;
    for (auto& r : service_->log())
        if (r.method == "POST" && r.path == token_path(state_->provider)) out.push_back(std::move(r));
    return out;
}

}  // namespace vedeve::fakes
