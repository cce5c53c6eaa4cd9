// The OAuth 2 clients of the cloud drives and the token endpoint call. `client` builds a
// provider's settings afresh on each call from the build-time client id and secret (a test host
// may replace them before start) and the remote addresses; `token_request` posts a grant's form
// and reads the answer strictly; `refresh` is the refresh grant. Stateless apart from the client
// settings; every function is safe from any thread, and any number of token requests may share
// one HTTP client.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/target.hpp"
#include "util/http.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vedeve::cloud::oauth {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// How disconnecting revokes a token.
enum class RevokeStyle : std::uint8_t {
    Bearer = 0,           // a call with the token as bearer
    FormWithClient = 1,   // a form with the client id, the token and the client secret
    FormTokenOnly = 2,    // a form with the token alone
};

struct Client {
    std::string authorize_url;
    std::string token_url;
    std::string revoke_url;
    std::string client_id;                     // never empty
    std::optional<std::string> client_secret;  // absent when the build has none
    std::string scope;                         // sent at sign-in only when not empty
    FormPairs extra_params;                    // further query pairs of the sign-in page, in order
    bool pkce = false;                         // the sign-in uses PKCE with S256
    RevokeStyle revoke_style = RevokeStyle::Bearer;
};

// The client id and secret of each provider, as the build configured them.
struct ClientSettings {
    std::string id;
    std::string secret;
};

// The id and secret `client` starts from.
ClientSettings client_settings(Provider provider);

// Replaces the build's id and secret of one provider for the rest of the process. Only the test
// host calls it, at start, so that tests can enable Box and Google Drive against their fakes.
void set_client_settings(Provider provider, ClientSettings settings);

// The provider's client, or none when this build has no client id for it (Box also needs a
// secret). Ids and secrets are trimmed of white space at both ends.
std::optional<Client> client(Provider provider);

// A successful token answer.
struct Tokens {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_in;  // seconds

    bool operator==(const Tokens&) const = default;
};

struct OAuthError {
    enum class Kind {
        Unreachable,  // no answer, or 429 or a 5xx status: the endpoint may work later
        Rejected,     // the endpoint refused, or its success answer could not be read
        Refused,      // the endpoint's address is not allowed here; nothing was sent
    };
    Kind kind = Kind::Unreachable;
    // Rejected: the endpoint's "error" (its first 64 characters), "unreadable token response" or
    // "rejected". Refused: why the address is not allowed, ready to show.
    std::string reason;

    bool operator==(const OAuthError&) const = default;
};

// Posts `pairs` followed by "client_id" and, when the client has one, "client_secret", form-encoded,
// to the client's token endpoint, with no Authorization header. Blocks until the answer is read
// or the request failed.
Result<Tokens, OAuthError> token_request(const Client& client, const http::Client& http, const FormPairs& pairs);

// Reads a token endpoint's answer of HTTP `status`: the tokens of a 2xx answer, Unreachable for
// 429 and 5xx, Rejected with the endpoint's reason otherwise.
Result<Tokens, OAuthError> token_answer(long status, const std::string& body);

// The refresh grant with a stored refresh token.
Result<Tokens, OAuthError> refresh(const Client& client, const http::Client& http, std::string_view refresh_token);

// Asks the provider to revoke a connection, with one POST to the client's revoke address and no
// retry. Dropbox is called with `access_token` as bearer (none: one is fetched with the refresh
// grant first, and a failed grant means not done); Box gets a form of the client id, the refresh
// token and the secret; Google a form of the token alone. Done on a 2xx, 400 or 401 answer; not
// done on any other answer or none. The answer's body is never read.
bool revoke(const Client& client, const http::Client& http, std::string_view refresh_token,
            const std::optional<std::string>& access_token);

}  // namespace vedeve::cloud::oauth

namespace vedeve::json {
template <>
struct Decode<cloud::oauth::Tokens> {
    static Result<cloud::oauth::Tokens, Error> run(const Json& v);
};
}  // namespace vedeve::json
