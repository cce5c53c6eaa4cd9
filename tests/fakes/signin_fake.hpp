// Loopback stand-ins for the rest of a cloud drive's sign-in beside its token endpoint
// (fakes/oauth_fake.hpp): the browser's sign-in page, the account call that names who signed in,
// and token revocation, each answering as the provider documents it.
// - The sign-in page (GET, Dropbox "/oauth2/authorize", Box "/api/oauth2/authorize", Google
//   "/o/oauth2/v2/auth") logs its query pairs in order and redirects (302) to the given
//   "redirect_uri" with a "code" and the "state", issuing the code to the token endpoint bound to
//   that redirect address and the "code_challenge". Scripts: "error" and "error_description"
//   instead of a code, a wrong state, no redirect (a 200 page that never comes back).
// - Revocation: Dropbox (POST "/2/auth/token/revoke", bearer) revokes the refresh token behind a
//   live access token and answers an expired or unknown one 401; Box (POST "/oauth2/revoke", form
//   client_id, token, client_secret) and Google (POST "/revoke", form token) revoke the token
//   given. Failures (400, 401, 5xx) are queued replies of the route.
// - Account calls check the bearer token: Dropbox POST "/2/users/get_current_account", Box GET
//   "/2.0/users/me", Google GET "/drive/v3/about", with the members the program reads. Scripts: no
//   e-mail member; a failing request is a queued reply.
// In-process, SignInFake serves the sign-in page on one service (the provider's sign-in host) and
// the token endpoint, revocation and account call on a second (its API host); from a script the
// modules "dropbox-signin", "box-signin" and "gdrive-signin" put every route on one service, with
// "POST /__signin/script" {"authorize": "code"|"error"|"wrong_state"|"no_redirect", "email": BOOL}
// and "GET /__signin/authorize" (the sign-in page's query pairs, one list per request).
// Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/oauth.hpp"
#include "cloud/target.hpp"
#include "fakes/framework.hpp"
#include "fakes/oauth_fake.hpp"

namespace vedeve::fakes {

struct SignInState {
    enum class Authorize { Code, Error, WrongState, NoRedirect };

    cloud::Provider provider = cloud::Provider::Dropbox;
    std::shared_ptr<OAuthState> oauth;

    std::mutex mutex;
    Authorize authorize = Authorize::Code;
    std::string error = "access_denied";
    std::string error_description = "a b";
    bool with_email = true;
    std::vector<FormPairs> authorize_queries;  // each sign-in page request's pairs, in order
    std::vector<std::string> expired;          // access tokens no longer accepted
    std::vector<std::string> revoked;          // refresh tokens revoked, in order
};

// The provider's paths.
std::string authorize_path(cloud::Provider provider);
std::string revoke_path(cloud::Provider provider);
std::string account_path(cloud::Provider provider);

// The label members the account call answers with.
inline constexpr const char* kFakeEmail = "ana@drive.example";
inline constexpr const char* kFakeName = "Ana Example";

// Installs the sign-in page on `auth_host` and revocation and the account call on `api_host`,
// sharing the token endpoint's `oauth` state.
std::shared_ptr<SignInState> install_signin(FakeService& auth_host, FakeService& api_host,
                                            std::shared_ptr<OAuthState> oauth);
void install_dropbox_signin(FakeService& service);
void install_box_signin(FakeService& service);
void install_gdrive_signin(FakeService& service);

// Gives the three providers the client ids and secrets the fakes expect ("test-client-id", Box's
// "test-client-secret", none for Google) for as long as it lives; the build's settings afterwards.
class FakeClients {
public:
    FakeClients();
    ~FakeClients();
    FakeClients(const FakeClients&) = delete;
    FakeClients& operator=(const FakeClients&) = delete;

private:
    std::vector<cloud::oauth::ClientSettings> saved_;
};

class SignInFake {
public:
    explicit SignInFake(cloud::Provider provider);
    SignInFake(const SignInFake&) = delete;
    SignInFake& operator=(const SignInFake&) = delete;

    FakeService& auth_host() { return *auth_; }
    FakeService& api_host() { return *api_; }
    OAuthState& oauth() { return *state_->oauth; }
    SignInState& state() { return *state_; }

    // Points the provider's remote address variables at the two services.
    void point_remotes() const;
    // The remote address variables of the provider and their values, for a child's environment.
    std::vector<std::pair<std::string, std::string>> remotes() const;

    void script(SignInState::Authorize authorize);
    // A refresh token the token endpoint takes, as a finished sign-in leaves it.
    std::string issue_refresh_token();
    // The sign-in page's query pairs, one list per request.
    std::vector<FormPairs> authorize_queries();
    // The refresh tokens revoked so far.
    std::vector<std::string> revoked();
    // Every access token handed out so far stops working, as when its time is up.
    void expire_access_tokens();
    // Whether the token endpoint still takes `refresh_token`.
    bool refresh_token_live(const std::string& refresh_token);

private:
    std::unique_ptr<FakeService> auth_;
    std::unique_ptr<FakeService> api_;
    std::shared_ptr<SignInState> state_;
};

}  // namespace vedeve::fakes
