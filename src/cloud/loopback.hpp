// The loopback side of a browser sign-in: the listener on 127.0.0.1 that catches the provider's
// redirect, the reading of one browser request into a callback outcome, the small pages the
// browser is answered with, and the sign-in's random secrets. The listener serves every open
// connection at once on the thread that waits, each with its own read limit, so idle or silent
// connections never hold up the callback; reading a request never trusts more than one read of
// 8192 bytes. A `Loopback` belongs to one sign-in; the free functions are stateless and safe from any
// thread. Codes, states and request lines never reach a log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/oauth.hpp"
#include "util/result.hpp"
#include "util/url.hpp"

namespace vedeve::cloud::oauth {

// The build's list of loopback ports to try, as written ("53682,53683,53684").
std::string_view port_setting();

// Reads a comma-separated port list: the whole text and each piece trimmed of white space, each
// piece a decimal 16-bit number with at most one leading "+"; other pieces and 0 are skipped.
std::vector<std::uint16_t> parse_ports(std::string_view text);

inline constexpr std::string_view kCallbackPath = "/oauth/callback";
inline constexpr std::size_t kRequestLimit = 8192;

// What one request to the listener means.
struct Callback {
    enum class Kind { NotCallback, Code, Refusal };
    Kind kind = Kind::NotCallback;
    std::string text;  // Code: the code; Refusal: the reason

    bool operator==(const Callback&) const = default;
};

// A request on the callback path with the expected "state" is the code when it has one (even an
// empty one), else a refusal with "error_description", "error" or "access_denied". Query values
// are form-decoded and the first of repeated names counts.
Callback parse_callback(const util::Url& url, std::string_view state);

// One read request as the listener sees it: only a first line starting "GET " (upper case) whose
// target, placed after "http://127.0.0.1", parses as a URL can be a callback.
Callback read_request(std::string_view bytes, std::string_view state);

// The whole answer for an outcome: status line, headers, an empty line and the page; no length
// header, the closing connection ends it.
std::string signin_answer(Callback::Kind kind);

// The sign-in's random state and PKCE verifier: two random version-4 UUIDs, as 32 bytes, in
// unpadded base64url (43 characters).
std::string random_secret();
// base64url without padding of the SHA-256 of the verifier's text.
std::string pkce_challenge(std::string_view verifier);

// The provider's sign-in address: its authorize address with the sign-in's query pairs appended
// in order (response_type, client_id, redirect_uri, state, scope when not empty, the PKCE pair
// when the client uses it, then the client's extra pairs). Fails when the address does not parse.
Result<std::string, std::string> authorize_address(const Client& client, std::string_view redirect_uri,
                                                   std::string_view state, std::string_view challenge);

// The sign-in's waits.
struct WaitLimits {
    std::chrono::steady_clock::duration wait = std::chrono::seconds(300);  // for the browser to come back
    std::chrono::steady_clock::duration read = std::chrono::seconds(10);   // for one connection's request
};

inline constexpr const char* kTimedOut = "The browser sign-in timed out. Try again.";
inline constexpr const char* kCancelled = "Sign-in cancelled";

class Loopback {
public:
    ~Loopback();
    Loopback(Loopback&& other) noexcept;
    Loopback& operator=(Loopback&&) = delete;
    Loopback(const Loopback&) = delete;
    Loopback& operator=(const Loopback&) = delete;

    // "http://127.0.0.1:{port}/oauth/callback"
    const std::string& redirect_uri() const { return redirect_uri_; }
    std::uint16_t port() const { return port_; }

    // Serves requests until one is a callback with `state`, answering each with its page; the
    // connections still open when the wait ends are closed unanswered. A connection that sends
    // nothing within `limits.read` is closed without a page. Fails
    // with kTimedOut once `limits.wait` has passed, or kCancelled as soon as `cancelled` answers
    // true (asked every few tens of milliseconds, also while a slow client is read).
    Result<Callback, std::string> wait(std::string_view state, const WaitLimits& limits,
                                       const std::function<bool()>& cancelled);

    // Stops listening; the port refuses connections afterwards.
    void close();

private:
    friend Result<Loopback, std::string> loopback_on(const std::vector<std::uint16_t>& ports);
    Loopback(int fd, std::uint16_t port);

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::string redirect_uri_;
};

// Binds 127.0.0.1 on the first port of `ports` that binds (a system-chosen one when the list is
// empty). Fails with "every sign-in port is in use by another app" when none binds, or the
// system's text.
Result<Loopback, std::string> loopback_on(const std::vector<std::uint16_t>& ports);
// The same over the build's port list.
Result<Loopback, std::string> loopback();

}  // namespace vedeve::cloud::oauth
