// The HTTP client: the one place that calls libcurl. A `Client` holds the defaults of one kind of
// conversation (user agent "VuskVedeve/0.2.7", time-outs, redirect policy) and a shared cache of
// connections, DNS answers and TLS sessions; `Client::send` performs one request synchronously
// and tells an answer (any status) apart from a transport failure. TLS is always verified
// against the system trust store. A `CookieJar` keeps cookies in memory for the requests that
// name it, and only for them. Authorization, cookies and every value marked sensitive never
// reach a log line.
// Thread-safe: one Client and one CookieJar may serve requests on several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace vedeve::http {

using Millis = std::chrono::milliseconds;

inline constexpr std::string_view kUserAgent = "VuskVedeve/0.2.7";

struct Header {
    std::string name;
    std::string value;
    // A sensitive value never appears in debug output. Authorization and cookies are always
    // treated as sensitive, flagged or not.
    bool sensitive = false;
};

// Answer headers in arrival order; lookups ignore letter case of the name.
class Headers {
public:
    void add(std::string name, std::string value);
    void clear() { items_.clear(); }
    // The value of the last header with this name (the last one wins, as for Content-Type).
    std::optional<std::string> get(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

// Cookies kept in memory for the requests that carry this jar; dropped with the jar.
class CookieJar {
public:
    CookieJar();
    ~CookieJar();
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

enum class Protocols { HttpAndHttps, HttpsOnly };

struct Redirects {
    bool follow = false;
    long max = 0;  // used when follow is true

    static Redirects off() { return {}; }
    static Redirects up_to(long max) { return {true, max}; }
};

// Defaults of a client; each request may override the time-outs and the redirect policy.
struct ClientOptions {
    std::string user_agent{kUserAgent};
    Millis connect_timeout{10'000};
    std::optional<Millis> request_timeout;  // whole request, from sending until the body is read
    Redirects redirects;
    Protocols protocols = Protocols::HttpAndHttps;
};

// A request body read in place from one shared, immutable buffer: a second attempt sends the
// same bytes without a copy.
struct Body {
    std::shared_ptr<const std::string> bytes;
    std::string content_type;  // empty: no Content-Type header

    static Body json(std::string text);
    static Body bytes_of(std::string bytes, std::string content_type);
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::optional<Body> body;
    CookieJar* cookies = nullptr;  // not owned; null: no cookies kept or sent

    std::optional<Millis> connect_timeout;
    std::optional<Millis> request_timeout;
    std::optional<Redirects> redirects;
    std::optional<Protocols> protocols;

    static Request get(std::string url);
    static Request post(std::string url, std::optional<Body> body = std::nullopt);
    // Adds "Authorization: Bearer {token}", marked sensitive.
    Request& bearer(std::string_view token);
    Request& header(std::string name, std::string value, bool sensitive = false);
};

struct Response {
    long status = 0;
    Headers headers;
    std::string body;
};

// Why no (whole) answer arrived.
enum class FailureKind { Connect, Timeout, Tls, Other };

struct Failure {
    FailureKind kind = FailureKind::Other;
    std::string text;  // libcurl's own error text
    // The status line of an answer whose body then failed to arrive, when one came.
    std::optional<long> status;
};

class Client {
public:
    explicit Client(ClientOptions options = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Performs one request; blocks until the answer's body has been read or the request failed.
    Result<Response, Failure> send(const Request& request) const;

    const ClientOptions& options() const { return options_; }

    struct Shared;

private:
    ClientOptions options_;
    std::unique_ptr<Shared> shared_;
};

// Turns libcurl's verbose trace on standard error on or off for every client, with
// Authorization, cookies and sensitive values replaced by "[redacted]". Off by default.
void set_debug(bool on);

// The registered reason phrase of a status code ("Bad Gateway"), or none for a code without one.
std::optional<std::string_view> reason_phrase(long status);

}  // namespace vedeve::http
