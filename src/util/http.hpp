// The HTTP client: the one place that calls libcurl. A `Client` holds the defaults of one kind of
// conversation (user agent "VuskVedeve/{version}", time-outs, redirect policy) and a shared cache of
// connections, DNS answers and TLS sessions; `Client::send` performs one request synchronously
// and tells an answer (any status) apart from a transport failure. TLS is always verified
// against the system trust store. A `CookieJar` keeps cookies in memory for the requests that
// name it, and only for them. Authorization, cookies and every value marked sensitive never
// reach a log line.
// Per request: time-outs or a stall limit, allowed protocols and redirects, a body from a shared
// buffer or a file range, an on-chunk callback that may stop the transfer, a cancel test, and
// whether the request may go out only once.
// Thread-safe: one Client and one CookieJar may serve requests on several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace vedeve::http {

using Millis = std::chrono::milliseconds;

// "VuskVedeve/" and the program's version.
extern const std::string_view kUserAgent;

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

// A transfer that moves fewer than `bytes_per_second` (sent and received together) over a whole
// `window` ends as a stall. Used in place of a whole-request limit where a body may be large, so
// that a slow but steady link still finishes.
struct StallLimit {
    std::uint64_t bytes_per_second = 1;
    Millis window{30'000};
};

// Defaults of a client; each request may override the time-outs and the redirect policy.
struct ClientOptions {
    std::string user_agent{kUserAgent};
    Millis connect_timeout{10'000};
    std::optional<Millis> request_timeout;  // whole request, from sending until the body is read
    std::optional<StallLimit> stall;
    Redirects redirects;
    Protocols protocols = Protocols::HttpAndHttps;
};

// Request body bytes read from part of a file while they are sent, never whole in memory. A read
// error, or a file that ends before the range does, aborts the request (FailureKind::Read).
struct FileRange {
    std::filesystem::path path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// A request body read in place from one shared, immutable buffer (a second attempt sends the
// same bytes without a copy), or from a file range.
struct Body {
    std::shared_ptr<const std::string> bytes;
    std::string content_type;  // empty: no Content-Type header
    std::optional<FileRange> file;  // sent in place of `bytes`

    static Body json(std::string text);
    static Body bytes_of(std::string bytes, std::string content_type);
    static Body shared(std::shared_ptr<const std::string> bytes, std::string content_type);
    static Body file_range(FileRange range, std::string content_type);
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::optional<Body> body;
    CookieJar* cookies = nullptr;  // not owned; null: no cookies kept or sent

    std::optional<Millis> connect_timeout;
    // A request that sets `stall` and no `request_timeout` has no whole-request limit at all (the
    // client's default does not apply to it); one that sets both keeps both.
    std::optional<Millis> request_timeout;
    std::optional<StallLimit> stall;
    std::optional<Redirects> redirects;
    std::optional<Protocols> protocols;
    // A request that is not safe to repeat (it appends, uploads a part or creates something) goes
    // out at most once per `send`: on a connection of its own, never on a pooled one. libcurl sends
    // a request again, unasked, on a fresh connection when a reused one dies before any answer,
    // even after part or all of its body went out; only a new connection rules that out. What
    // happened to it is then the caller's to find out.
    bool once = false;

    // Receives each piece of the answer body as it arrives (the body is then not kept); false
    // stops the transfer, which then ends as an answer marked `stopped`.
    std::function<bool(std::string_view)> on_chunk;
    // With `on_chunk`: told the final answer's status before the first piece of its body (never
    // for a body-less answer); false stops the transfer as `on_chunk` does.
    std::function<bool(long status)> on_status;
    // With `on_chunk`: told the final answer's status and headers at the same moment as
    // `on_status` (after it when both are set); false stops the transfer as `on_chunk` does.
    std::function<bool(long status, const Headers& headers)> on_head;
    // Asked at least every `cancel_slice` while the request is pending; true drops it at once.
    std::function<bool()> cancelled;
    Millis cancel_slice{250};
    // Further values (a query parameter, a token in a body-less request) kept out of debug output.
    std::vector<std::string> secrets;

    static Request get(std::string url);
    static Request post(std::string url, std::optional<Body> body = std::nullopt);
    // Adds "Authorization: Bearer {token}", marked sensitive.
    Request& bearer(std::string_view token);
    Request& header(std::string name, std::string value, bool sensitive = false);
    Request& secret(std::string value);
    // Marks the request as not safe to repeat (`once`).
    Request& sent_once();
};

struct Response {
    long status = 0;
    Headers headers;
    std::string body;  // empty when the request streamed it to `on_chunk`
    std::uint64_t bytes_sent = 0;      // request body bytes
    std::uint64_t bytes_received = 0;  // answer body bytes
    bool stopped = false;              // `on_chunk` ended the transfer before the body's end
};

// Why no (whole) answer arrived: the connection could not be made (refused, or not made within the
// connect time-out), the whole-request time-out passed, the stall limit was hit, TLS failed, the
// body source could not be read, or the caller cancelled.
enum class FailureKind { Connect, Timeout, Stall, Tls, Read, Cancelled, Other };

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

// One extra CA certificate (PEM) that every client trusts beside the system store; the test host
// sets it for its TLS fakes. Verification itself is never switched off.
Result<void, std::string> set_extra_ca_file(const std::filesystem::path& pem);

// Turns libcurl's verbose trace on standard error on or off for every client, with
// Authorization, cookies and sensitive values replaced by "[redacted]". Off by default.
void set_debug(bool on);

// The registered reason phrase of a status code ("Bad Gateway"), or none for a code without one.
std::optional<std::string_view> reason_phrase(long status);

}  // namespace vedeve::http
