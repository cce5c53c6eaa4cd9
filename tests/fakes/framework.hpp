// The scripted fake-service framework that every network fake is built on. A FakeService
// listens on 127.0.0.1 (cpp-httplib, optionally over TLS with a per-run CA, or a raw HTTP/1.1
// listener for what cpp-httplib cannot do) and answers each request from a reply queue per route
// (method and path), a route's handler hook, or the route's default reply. Replies can carry
// faults: drop the connection after N answer bytes, read the request body slowly, send the answer
// slowly, stall, or take only a prefix of the request body. Every request is logged with its
// headers and the SHA-256 of its body. Control routes under "/__fake/" take a new script and
// serve the log. A FakeService is safe to script and read from any thread while it serves.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace vedeve::fakes {

using Headers = std::vector<std::pair<std::string, std::string>>;
using std::chrono::milliseconds;

// What a reply does wrong on purpose. Byte counts are of the answer body unless they say request.
struct Faults {
    std::optional<std::uint64_t> drop_after;   // close the connection after this many answer bytes
    std::optional<std::uint64_t> slow_read;    // read the request body at this many bytes per second
    std::optional<std::uint64_t> slow_write;   // send the answer body at this many bytes per second
    std::optional<milliseconds> stall;         // neither read nor write for this long...
    bool stall_forever = false;                // ...or until the service stops
    std::optional<std::uint64_t> stall_after;  // stall after this many answer bytes (else before the body is read)
    std::optional<std::uint64_t> prefix_only;  // read this many request body bytes, answer, close (raw listener)
    std::optional<std::uint64_t> hang_up_after;  // read this many request body bytes, close unanswered (raw listener)
    bool unsized = false;  // send the answer body chunked, without Content-Length
};

struct Reply {
    Reply(int status = 200, std::string body = {}, std::string content_type = {}, Headers headers = {})
        : status(status), body(std::move(body)), content_type(std::move(content_type)), headers(std::move(headers)) {}

    int status;
    std::string body;
    std::string content_type;  // empty: none (a "Content-Type" in `headers` is used then)
    Headers headers;
    std::optional<std::filesystem::path> body_file;  // sent in place of `body`
    milliseconds delay{0};                           // before the answer starts
    Faults faults;
    // Status, headers and body come from the route's hook; delay and faults from this reply.
    bool use_hook = false;
    // Raw listener: these bytes go out as the whole answer (status line, headers and body as they
    // stand, nothing added), then the connection closes.
    std::optional<std::string> verbatim;

    // `body` is JSON text, sent as it is.
    static Reply json(int status, std::string body) { return Reply(status, std::move(body), "application/json"); }
    static Reply html(int status, std::string body) {
        return Reply(status, std::move(body), "text/html; charset=utf-8");
    }
    static Reply text(int status, std::string body) { return Reply(status, std::move(body), "text/plain"); }
    static Reply empty(int status) { return Reply(status); }
};

// One request as the hook and the log see it.
struct Request {
    std::string method;
    std::string target;  // raw, as sent
    std::string path;    // target up to '?'
    std::string query;   // after '?', raw
    Headers headers;     // arrival order on the raw listener; sorted by name under cpp-httplib
    std::uint64_t body_length = 0;  // request body bytes received
    std::string body_sha256;
    bool body_complete = true;  // false when the body ended early or a fault took only a prefix
    std::string body;           // kept in memory up to 1 MiB unless the route keeps bodies in files
    std::optional<std::filesystem::path> body_file;
    // Known once the answer has ended (`done`):
    int status = 0;
    std::uint64_t answer_bytes = 0;  // answer body bytes written
    bool closed_early = false;       // the connection ended before the whole answer body was written
    bool done = false;

    // The first value of a header, looked up without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // The log entry as JSON, as the control route serves it.
    std::string to_json() const;
};

using Hook = std::function<Reply(const Request&)>;

// The script of one route. Replies are taken in order; when none is left the hook answers, then
// the default, else 404. A path ending in "/*" is the route of every path below it that has no
// route of its own (the longest such prefix wins).
struct Route {
    std::string method;
    std::string path;
    std::deque<Reply> replies;
    std::optional<Reply> fallback;
    Hook hook;
    std::optional<std::filesystem::path> body_dir;  // each body goes to a file here, never to memory
};

struct Script {
    std::vector<std::string> modules;  // route modules installed before `routes`
    std::vector<Route> routes;
    // Per module, by name: a JSON object the module reads when it is installed.
    std::map<std::string, std::string> settings;
};

// Reads a script: {"modules": [name…], "settings": {module: {…}}, "routes": [{"method", "path",
// "replies": [reply…], "default": reply, "body_dir": path}]}; a reply is {"status", "headers":
// {name: value}, "body", "body_file", "delay_ms", "drop_after", "slow_read", "slow_write",
// "stall_ms", "stall_forever", "stall_after", "prefix_only", "hang_up_after", "unsized", "hook",
// "verbatim"}.
Result<Script, std::string> parse_script(std::string_view text);

enum class Listener { Httplib, Raw };

struct Options {
    Listener listener = Listener::Httplib;
    bool tls = false;  // cpp-httplib only; the CA is written to ca_file()
    int port = 0;      // the port to bind; 0: a free one
    // The raw listener only: listen on a Unix socket at this path in place of 127.0.0.1.
    std::filesystem::path unix_socket = {};
};

class FakeService {
public:
    // Binds 127.0.0.1 on a free port and serves on its own threads. Throws when it cannot start.
    static std::unique_ptr<FakeService> start(Options options = {});
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const;  // 0 on a Unix socket
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", without a trailing slash.
    std::string base_url() const;
    // The per-run CA that signed the TLS certificate (for 127.0.0.1 and "localhost").
    std::filesystem::path ca_file() const;

    // Replaces every route with the script's (modules first). Fails on an unknown module.
    Result<void, std::string> load(Script script);
    // The settings the last loaded script gave a module (JSON object text), if any.
    std::optional<std::string> module_settings(std::string_view module) const;
    void push(std::string_view method, std::string_view path, Reply reply);
    void set_default(std::string_view method, std::string_view path, Reply reply);
    void set_hook(std::string_view method, std::string_view path, Hook hook);
    void set_body_dir(std::string_view method, std::string_view path, std::filesystem::path dir);
    // The answer to a request that no route scripts (404 with a short text unless set).
    void set_unrouted(Reply reply);
    // Computes the answer to every request that no route answers (a route whose queue is empty
    // and that has no hook or default included), in place of the unrouted reply. For a service
    // whose paths carry ids.
    void set_unrouted_hook(Hook hook);

    std::vector<Request> log() const;
    void clear_log();
    // The log once it holds at least `count` finished requests, or as it is after `limit`.
    std::vector<Request> wait_log(std::size_t count, milliseconds limit = milliseconds(10000)) const;

    // Ends every stall and slow transfer, closes every connection and the listener.
    void stop();

    struct Impl;

private:
    explicit FakeService(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A route module: the routes and hooks of one fake service, installed by name from a script.
using Module = std::function<void(FakeService&)>;
const std::vector<std::pair<std::string, Module>>& route_modules();

}  // namespace vedeve::fakes
