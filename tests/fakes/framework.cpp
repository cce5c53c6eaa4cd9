/*
 * Turns script text into routes and replies, and puts a thin public service over one engine and
 * one listener. Parsing descends from the script to its routes to their replies and gives up at
 * the first bad field, so a caller gets either a whole script or an error text. A running service
 * keeps its engine and front together in an Impl. The engine has to exist before the front, which
 * works on a reference to it, and has to be stopped before the front, which waits for its serving
 * threads.
 */
#include "fakes/framework.hpp"

#include <stdexcept>
#include <strings.h>

#include "fakes/engine.hpp"
#include "fakes/listeners.hpp"
#include "util/json.hpp"

namespace vedeve::fakes {

// The lengths are compared first, so strncasecmp stays inside both strings (a string_view need not
// end in a null byte) and a prefix cannot match: "Content" is not taken for "Content-Type".
// Without a match the result is nullopt, which differs from a header sent with an empty value.
std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
    return std::nullopt;
}

std::string Request::to_json() const {
    json::Json h = json::Json::array();
    // Headers become a list of [name, value] pairs instead of an object, so repeated names and
    // their order survive.
    for (const auto& [k, v] : headers) h.push_back(json::Json::array({k, v}));
    json::Json out = {{"method", method},           {"target", target},
                      {"headers", h},               {"body_length", body_length},
                      {"body_sha256", body_sha256}, {"body_complete", body_complete},
                      {"status", status},           {"answer_bytes", answer_bytes},
                      {"closed_early", closed_early}, {"done", done}};
    // A body that was received but is not held in memory is left out, so a reader can tell it from
    // an empty one: length 0 gives "body": "", while a body kept in a file shows just its length,
    // hash and path.
    if (!body.empty() || body_length == 0) out["body"] = body;
    if (body_file) out["body_file"] = body_file->string();
    return json::write(out);
}

namespace {

// Refuses negative numbers, fractions and strings. Zero passes, and because the fault fields are
// optionals, a scripted 0 stays distinct from a field that is absent.
Result<std::uint64_t, std::string> count_of(const json::Json& v, const char* key) {
    if (!v.is_number_unsigned()) return Err(std::string("`") + key + "` must be a whole number");
    return v.get<std::uint64_t>();
}

// Fields that are absent keep the defaults of Reply, so {} is a valid reply: status 200 with an
// empty body. There is no field for content_type; a script names the type through "Content-Type"
// in `headers`. An unknown name is an error, so a misspelt fault cannot pass unnoticed.
Result<Reply, std::string> parse_reply(const json::Json& v) {
    if (!v.is_object()) return Err(std::string("a reply must be an object"));
    Reply r;
    for (const auto& [key, val] : v.items()) {
        if (key == "status") {
            if (!val.is_number_integer()) return Err(std::string("`status` must be a number"));
            r.status = val.get<int>();
        } else if (key == "headers") {
            if (!val.is_object()) return Err(std::string("`headers` must be an object"));
            for (const auto& [hk, hv] : val.items()) {
                if (!hv.is_string()) return Err("header `" + hk + "` must be a string");
                r.headers.emplace_back(hk, hv.get<std::string>());
            }
        } else if (key == "body") {
            if (!val.is_string()) return Err(std::string("`body` must be a string"));
            r.body = val.get<std::string>();
        } else if (key == "body_file") {
            if (!val.is_string()) return Err(std::string("`body_file` must be a string"));
            r.body_file = val.get<std::string>();
        } else if (key == "hook" || key == "stall_forever" || key == "unsized") {
            // The three flags share one type check. The nested conditional below yields the field
            // itself, so the assignment lands in use_hook for "hook" and in the matching fault for
            // the other two.
            if (!val.is_boolean()) return Err("`" + key + "` must be true or false");
            (key == "hook" ? r.use_hook : key == "unsized" ? r.faults.unsized : r.faults.stall_forever) = val.get<bool>();
        } else if (key == "delay_ms" || key == "stall_ms") {
            // The count is checked before emplace() creates the stall, so a bad value leaves
            // through TRY with nothing set.
            auto ms = TRY(count_of(val, key.c_str()));
            (key == "delay_ms" ? r.delay : r.faults.stall.emplace()) = milliseconds(ms);
        } else if (key == "drop_after") {
            r.faults.drop_after = TRY(count_of(val, "drop_after"));
        } else if (key == "slow_read") {
            r.faults.slow_read = TRY(count_of(val, "slow_read"));
        } else if (key == "slow_write") {
            r.faults.slow_write = TRY(count_of(val, "slow_write"));
        } else if (key == "stall_after") {
            r.faults.stall_after = TRY(count_of(val, "stall_after"));
        } else if (key == "prefix_only") {
            r.faults.prefix_only = TRY(count_of(val, "prefix_only"));
        } else if (key == "verbatim") {
            if (!val.is_string()) return Err(std::string("`verbatim` must be a string"));
            r.verbatim = val.get<std::string>();
        } else if (key == "hang_up_after") {
            r.faults.hang_up_after = TRY(count_of(val, "hang_up_after"));
        } else {
            return Err("unknown reply field `" + key + "`");
        }
    }
    return r;
}

// A script cannot supply a hook, so Route::hook stays empty here. A reply with "hook": true
// depends on a hook installed in code, for example by a module.
Result<Route, std::string> parse_route(const json::Json& v) {
    if (!v.is_object()) return Err(std::string("a route must be an object"));
    Route r;
    for (const auto& [key, val] : v.items()) {
        if (key == "method" || key == "path" || key == "body_dir") {
            if (!val.is_string()) return Err("`" + key + "` must be a string");
            if (key == "method") r.method = val.get<std::string>();
            else if (key == "path") r.path = val.get<std::string>();
            else r.body_dir = val.get<std::string>();
        } else if (key == "replies") {
            if (!val.is_array()) return Err(std::string("`replies` must be a list"));
            for (const auto& reply : val) r.replies.push_back(TRY(parse_reply(reply)));
        } else if (key == "default") {
            r.fallback = TRY(parse_reply(val));
        } else {
            return Err("unknown route field `" + key + "`");
        }
    }
    if (r.method.empty() || r.path.empty() || r.path[0] != '/')
        return Err(std::string("a route needs a method and a path starting with '/'"));
    return r;
}

}  // namespace

// Errors from the nested parsers get the prefix "script: " here, as in "script: `status` must be a
// number". Module names are checked for being strings but not looked up.
Result<Script, std::string> parse_script(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return Err("script: " + parsed.error());
    const json::Json& v = *parsed;
    if (!v.is_object()) return Err(std::string("script: expected an object"));
    Script s;
    for (const auto& [key, val] : v.items()) {
        if (key == "modules") {
            if (!val.is_array()) return Err(std::string("script: `modules` must be a list"));
            for (const auto& m : val) {
                if (!m.is_string()) return Err(std::string("script: a module name must be a string"));
                s.modules.push_back(m.get<std::string>());
            }
        } else if (key == "routes") {
            if (!val.is_array()) return Err(std::string("script: `routes` must be a list"));
            for (const auto& r : val) {
                // Unpacked by hand instead of with TRY, because the error text needs its prefix
                // first.
                auto route = parse_route(r);
                if (!route) return Err("script: " + route.error());
                s.routes.push_back(std::move(*route));
            }
        } else if (key == "settings") {
            if (!val.is_object()) return Err(std::string("script: `settings` must be an object"));
            for (const auto& [module, values] : val.items()) {
                if (!values.is_object()) return Err("script: the settings of `" + module + "` must be an object");
                // Stored as text again, so Script carries no JSON type. The check above lets a
                // module count on an object.
                s.settings[module] = json::write(values);
            }
        } else if (key != "listener" && key != "tls") {
            // "listener" and "tls" are read by the fake-service tool when it starts.
            return Err("script: unknown field `" + key + "`");
        }
    }
    return s;
}

// Members are destroyed in reverse order, so the front goes first, while the engine it refers to
// still exists. Keep `engine` declared above `front`.
struct FakeService::Impl {
    explicit Impl(FakeService& owner) : engine(owner) {}
    detail::Engine engine;
    std::unique_ptr<detail::Front> front;
    bool tls = false;
};

FakeService::FakeService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The service is created with an empty Impl because the engine needs a reference to its owner.
// Plain new is used since make_unique cannot reach the private constructor. If anything below
// throws, the destructor runs stop(), which returns at once while there is no front.
std::unique_ptr<FakeService> FakeService::start(Options options) {
    std::unique_ptr<FakeService> svc(new FakeService(nullptr));
    svc->impl_ = std::make_unique<Impl>(*svc);
    svc->impl_->tls = options.tls;
    if (options.listener == Listener::Raw) {
        if (options.tls) throw std::runtime_error("the raw listener does not speak TLS");
        svc->impl_->front = detail::start_raw(svc->impl_->engine, options.port, options.unix_socket);
    } else {
        if (!options.unix_socket.empty()) throw std::runtime_error("only the raw listener serves a Unix socket");
        svc->impl_->front = detail::start_httplib(svc->impl_->engine, options.tls, options.port);
    }
    return svc;
}

FakeService::~FakeService() { stop(); }

int FakeService::port() const { return impl_->front->port(); }

// The scheme comes from the flag that start() stored, since a front reports just its port.
std::string FakeService::base_url() const {
    return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::filesystem::path FakeService::ca_file() const { return detail::tls_material().ca_file; }

Result<void, std::string> FakeService::load(Script script) { return impl_->engine.load(std::move(script)); }

// An installer such as install_llama reads its settings through this call, so they must be in
// place before it runs.
std::optional<std::string> FakeService::module_settings(std::string_view module) const {
    return impl_->engine.module_settings(module);
}

// A reply with use_hook set takes a place in the queue like any other, which lets a single hook
// answer carry its own faults.
void FakeService::push(std::string_view method, std::string_view path, Reply reply) {
    impl_->engine.push(method, path, std::move(reply));
}

void FakeService::set_default(std::string_view method, std::string_view path, Reply reply) {
    impl_->engine.set_default(method, path, std::move(reply));
}

void FakeService::set_hook(std::string_view method, std::string_view path, Hook hook) {
    impl_->engine.set_hook(method, path, std::move(hook));
}

void FakeService::set_body_dir(std::string_view method, std::string_view path, std::filesystem::path dir) {
    impl_->engine.set_body_dir(method, path, std::move(dir));
}

void FakeService::set_unrouted(Reply reply) { impl_->engine.set_unrouted(std::move(reply)); }
void FakeService::set_unrouted_hook(Hook hook) { impl_->engine.set_unrouted_hook(std::move(hook)); }

std::vector<Request> FakeService::log() const { return impl_->engine.log(); }

void FakeService::clear_log() { impl_->engine.clear_log(); }

std::vector<Request> FakeService::wait_log(std::size_t count, milliseconds limit) const {
    return impl_->engine.wait_log(count, limit);
}

// The engine goes first to release requests held in a stall; otherwise the front would wait for
// their threads. The front is kept afterwards, so port() still works, and a second call, such as
// the destructor's, reaches both stops again. Both must therefore accept being called twice.
void FakeService::stop() {
    if (!impl_ || !impl_->front) return;
    impl_->engine.stop();
    impl_->front->stop();
}

}  // namespace vedeve::fakes
