// Loopback stand-ins for the cloud drives' OAuth token endpoints: the route modules
// "dropbox-oauth" (POST /oauth2/token), "box-oauth" (POST /oauth2/token) and "gdrive-oauth"
// (POST /token) of the fake-service framework. The endpoint reads the form pairs in the order the
// grant defines them, refuses an Authorization header, requires "client_id" (and its secret for
// Box, refuses one for Dropbox, takes one for Google Drive only when configured with one), binds
// each code to its redirect address and PKCE challenge (base64url of the verifier's SHA-256), and
// answers tokens with a configurable "expires_in" and refresh-token rotation. Codes and refresh
// tokens are issued through the module: in-process through OAuthFake, from a script through
// "POST /__oauth/code" {"redirect_uri","code_challenge"} → {"code"} and
// "POST /__oauth/refresh_token" → {"refresh_token"}. Failures (400 "invalid_grant", an HTML 401,
// 429, 5xx) are queued replies of the token route. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/target.hpp"
#include "fakes/framework.hpp"
#include "util/json.hpp"

namespace vedeve::fakes {

// What a refresh answer says about the refresh token.
enum class Rotation {
    Omit,  // no "refresh_token" (Dropbox, Google)
    Same,  // the same token again
    New,   // a new token; the old one stops working (Box)
};

// The endpoint's state, shared by its routes and the test.
struct OAuthState {
    cloud::Provider provider = cloud::Provider::Dropbox;
    std::string client_id = "test-client-id";
    std::optional<std::string> client_secret;  // required when set, refused when not
    std::optional<json::Json> expires_in = json::Json(3600);  // none: the member is left out
    Rotation rotation = Rotation::Omit;

    struct Code {
        std::string redirect_uri;
        std::optional<std::string> challenge;
    };
    std::mutex mutex;
    std::map<std::string, Code> codes;     // unused codes
    std::set<std::string> refresh_tokens;  // valid refresh tokens
    std::vector<std::string> access_tokens;  // every access token handed out, in order
    std::map<std::string, std::string> access_grants;  // access token → the refresh token behind it
};

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// A form-encoded body's pairs, decoded, in order; none when a pair is malformed.
std::optional<FormPairs> form_pairs(std::string_view body);

// The token endpoint's path of a provider.
std::string token_path(cloud::Provider provider);

// Installs the provider's token endpoint and control routes; the returned state drives them.
std::shared_ptr<OAuthState> install_oauth(FakeService& service, cloud::Provider provider);
void install_dropbox_oauth(FakeService& service);
void install_box_oauth(FakeService& service);
void install_gdrive_oauth(FakeService& service);

// base64url without padding of the SHA-256 of `verifier`: the PKCE S256 challenge.
std::string pkce_challenge(const std::string& verifier);

class OAuthFake {
public:
    explicit OAuthFake(cloud::Provider provider);
    OAuthFake(const OAuthFake&) = delete;
    OAuthFake& operator=(const OAuthFake&) = delete;

    // "http://127.0.0.1:PORT"
    std::string base() const { return service_->base_url(); }
    FakeService& service() { return *service_; }
    OAuthState& state() { return *state_; }

    // A code for the authorization-code grant, bound to the redirect address and challenge.
    std::string issue_code(const std::string& redirect_uri, std::optional<std::string> challenge);
    // A refresh token the endpoint accepts.
    std::string issue_refresh_token();
    // Stops accepting a refresh token, as when the user revoked access.
    void revoke(const std::string& refresh_token);

    // Queues a reply used once by the next token request (a failure, or `Reply` with `use_hook`
    // and a delay to slow one real answer down).
    void fail_next(Reply reply);
    // The token requests received so far.
    std::vector<Request> token_requests() const;

private:
    std::unique_ptr<FakeService> service_;
    std::shared_ptr<OAuthState> state_;
};

}  // namespace vedeve::fakes
