#include "testhost/loopback_host.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>

#include <httplib.h>
#include <sodium.h>

#include "app/asset_scope.hpp"
#include "app/assets.hpp"
#include "util/runtime.hpp"

namespace vedeve::testhost {
namespace {

constexpr const char* kCookie = "vusk_session";
constexpr auto kPing = std::chrono::seconds(15);

// One thread per waiting connection, as many as needed: a browser's keep-alive connections, the
// event stream and pending async calls all hold a thread at once.
class ElasticQueue final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { pool_.post(std::move(fn)); }
    // The host serves until the process ends with _exit; nothing waits for its threads.
    void shutdown() override {}

private:
    util::ThreadPool pool_{"HTTP connection", 0, 256, std::chrono::seconds(30)};
};

// The lengths are compared first because sodium_memcmp reads the same number of bytes from both
// sides. It takes the same time wherever the bytes differ, which a plain == does not promise.
bool same_secret(const std::string& given, const std::string& token) {
    return given.size() == token.size() && sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

// Returns the first cookie with exactly this name, or empty text when there is none. For "a=1;
// vusk_session=abc" the first part does not match; the second loses its leading space and yields
// "abc".
std::string cookie_value(const httplib::Request& req, const std::string& name) {
    auto header = req.get_header_value("Cookie");
    std::string_view rest(header);
    while (!rest.empty()) {
        auto semi = rest.find(';');
        auto part = rest.substr(0, semi);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        // The size test keeps part[name.size()] in range, and the "=" test stops a longer name
        // such as "vusk_session2" from matching.
        if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
            return std::string(part.substr(name.size() + 1));
        // Needed before the next line: npos + 1 wraps to 0, so nothing would be removed and the
        // loop would never end.
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
    }
    return {};
}

void text_reply(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text, "text/plain; charset=utf-8");
}

void json_reply(httplib::Response& res, const json::Json& value) {
    res.status = 200;
    res.set_content(json::write(value), "application/json");
}

// The body of a test route as a JSON object with a list of path texts under "paths".
std::optional<std::vector<std::filesystem::path>> paths_of(const httplib::Request& req) {
    // Bad JSON, a body that is no object, a missing key and a list that does not decode all give
    // nothing, which the routes answer with 400. An empty list is valid and gives an empty vector.
    auto body = json::parse_strict(req.body);
    if (!body || !body->is_object()) return std::nullopt;
    auto it = body->find("paths");
    if (it == body->end()) return std::nullopt;
    auto list = json::decode<std::vector<std::string>>(*it);
    if (!list) return std::nullopt;
    return std::vector<std::filesystem::path>(list->begin(), list->end());
}

}  // namespace

LoopbackHost::LoopbackHost(app::AppHandle app, std::shared_ptr<EventStream> events,
                           platform::RecordingServices doubles, std::string token)
    : app_(app),
      events_(std::move(events)),
      doubles_(std::move(doubles)),
      token_(std::move(token)),
      dispatcher_(app, app::command_table(), app::plugin_table()),
      server_(std::make_unique<httplib::Server>()) {
    // The server takes ownership of the queue returned here and deletes it itself.
    server_->new_task_queue = [] { return new ElasticQueue(); };
    // In seconds. An idle keep-alive connection occupies a thread for this long before it is
    // closed.
    server_->set_keep_alive_timeout(2);
    install_routes();
}

LoopbackHost::~LoopbackHost() = default;

// The system picks a free port. The result is 0 when binding fails; port_ keeps the raw value, and
// the request check builds the expected Host from it, so call this before listen().
int LoopbackHost::bind() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    return port_ < 0 ? 0 : port_;
}

// Blocks the calling thread for as long as the server runs.
void LoopbackHost::listen() { server_->listen_after_bind(); }

// The server tries routes of one method in the order they were added, so the GET pattern that
// matches every path must stay last; a GET route added after it would never be reached.
void LoopbackHost::install_routes() {
    auto& s = *server_;

    // Host and Origin first (403), then the token (401); /__session takes the token in its query.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const std::string origin = "127.0.0.1:" + std::to_string(port_);
        if (req.get_header_value("Host") != origin ||
            (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + origin)) {
            text_reply(res, 403, "Forbidden");
            return httplib::Server::HandlerResponse::Handled;
        }
        // This route creates the cookie, so it cannot require one; it checks the token itself.
        if (req.path == "/__session") return httplib::Server::HandlerResponse::Unhandled;
        // A header that is present decides alone: if its token is wrong, the cookie is not tried.
        std::string given = req.has_header("X-Vusk-Token") ? req.get_header_value("X-Vusk-Token")
                                                           : cookie_value(req, kCookie);
        if (!same_secret(given, token_)) {
            text_reply(res, 401, "Unauthorized");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    s.Get("/__session", [this](const httplib::Request& req, httplib::Response& res) {
        if (!same_secret(req.get_param_value("token"), token_)) return text_reply(res, 401, "Unauthorized");
        res.status = 204;
        // The browser sends the cookie with later requests by itself, which the event stream needs
        // because EventSource cannot add a header. HttpOnly hides it from page scripts.
        res.set_header("Set-Cookie", std::string(kCookie) + "=" + token_ + "; HttpOnly; SameSite=Strict; Path=/");
    });

    s.Post("/__ipc/invoke", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = json::parse_strict(req.body);
        if (!body || !body->is_object() || !body->contains("cmd") || !(*body)["cmd"].is_string())
            return text_reply(res, 400, "Expected {\"cmd\": NAME, \"args\": {...}}");
        // Missing "args" means an empty object, while "args" of any other type, null included, is
        // refused.
        json::Json args = json::Json::object();
        if (auto it = body->find("args"); it != body->end()) {
            if (!it->is_object()) return text_reply(res, 400, "Expected {\"cmd\": NAME, \"args\": {...}}");
            args = *it;
        }
        // The callback holds a reference to this local promise, and the wait on the future below
        // keeps it alive until the answer arrives. The callback has to run exactly once: without
        // it this thread waits forever, and a second set_value would throw.
        std::promise<app::Answer> promise;
        auto answer = promise.get_future();
        dispatcher_.dispatch((*body)["cmd"].get<std::string>(), std::move(args),
                             [&promise](app::Answer a) { promise.set_value(std::move(a)); });
        auto a = answer.get();
        json::Json out = json::Json::object();
        // A failed command is still an HTTP 200, with "ok" false and the error in the body; 400 is
        // kept for a malformed request.
        if (a) {
            out["ok"] = true;
            out["value"] = std::move(a).value();
        } else {
            out["ok"] = false;
            out["error"] = a.error();
        }
        json_reply(res, out);
    });

    s.Get("/__ipc/events", [this](const httplib::Request&, httplib::Response& res) {
        // Subscribed before the first byte is sent, so an event emitted after the client has seen
        // ": ready" is already being queued for it.
        auto listener = events_->subscribe();
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [listener, started = false](std::size_t, httplib::DataSink& sink) mutable {
                // The server calls this provider again and again, and one call sends one piece.
                // Lines that start with a colon are comments in an event stream, so the ready and
                // ping texts reach no event handler in the page.
                if (!started) {
                    started = true;
                    static const std::string ready = ": ready\n\n";
                    return sink.write(ready.data(), ready.size());
                }
                auto text = listener->pop_for(kPing);
                // Checked after the wait, which can last the full ping period and outlive the
                // connection. Returning false ends the stream, and the release callback below then
                // closes the listener so that the next emit drops it.
                if (!sink.is_writable()) return false;
                if (!text) text = ": ping\n\n";
                return sink.write(text->data(), text->size());
            },
            [listener](bool) { listener->close(); });
    });

    s.Get("/__globals.js", [](const httplib::Request&, httplib::Response& res) {
        auto script = app::assets::page_globals();
        if (script.empty()) return text_reply(res, 404, "The page-globals script is not part of this build.");
        res.set_content(std::string(script), "text/javascript; charset=utf-8");
    });

    s.Get(R"(/__asset/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        // The pattern captures the text after "/__asset/", so the leading slash is put back:
        // "/__asset/a/b.jpg" is looked up as "/a/b.jpg". A path that resolve_asset refuses gives
        // 403; one it accepts but that cannot be opened gives 404.
        auto file = app::resolve_asset(app_->folders().cache, "/" + req.matches[1].str());
        if (!file) return text_reply(res, 403, file.error().display());
        std::ifstream in(*file, std::ios::binary);
        if (!in) return text_reply(res, 404, "Not found");
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        res.set_content(std::move(bytes), "application/octet-stream");
    });

    s.Post("/__test/emit", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = json::parse_strict(req.body);
        // Only the payload's presence is tested, so a null payload is allowed.
        if (!body || !body->is_object() || !body->contains("event") || !(*body)["event"].is_string() ||
            !body->contains("payload"))
            return text_reply(res, 400, "Expected {\"event\": NAME, \"payload\": JSON}");
        auto sent = app_->emit((*body)["event"].get<std::string>(), (*body)["payload"]);
        if (!sent) return text_reply(res, 400, sent.error().display());
        res.status = 204;
    });

    s.Post("/__test/picker", [this](const httplib::Request& req, httplib::Response& res) {
        auto paths = paths_of(req);
        if (!paths) return text_reply(res, 400, "Expected {\"paths\": [TEXT, ...]}");
        // The paths are moved into the picker's queue and the request returns at once.
        doubles_.picker->queue(std::move(*paths));
        res.status = 204;
    });

    s.Post("/__test/drop", [this](const httplib::Request& req, httplib::Response& res) {
        auto paths = paths_of(req);
        if (!paths) return text_reply(res, 400, "Expected {\"paths\": [TEXT, ...]}");
        // The event's payload has the form {"type": "drop", "paths": [...]}, with the paths in the
        // order given.
        json::Json list = json::Json::array();
        for (const auto& p : *paths) list.push_back(p.string());
        (void)app_->emit(app::kDragDropEvent, json::Json{{"type", "drop"}, {"paths", list}});
        res.status = 204;
    });

    s.Get("/__test/opened", [this](const httplib::Request&, httplib::Response& res) {
        json_reply(res, doubles_.opener->log().to_json());
    });

    s.Post("/__test/browser", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = json::parse_strict(req.body);
        // Stays null for an unusable body or a missing key, so those cases share the 400 below
        // with an unknown mode. It points into body, which must stay alive while it is used.
        const json::Json* mode = nullptr;
        if (body && body->is_object())
            if (auto it = body->find("mode"); it != body->end()) mode = &*it;
        using Mode = platform::RecordingOpener::BrowserMode;
        if (mode && *mode == "record") doubles_.opener->set_browser_mode(Mode::Record);
        else if (mode && *mode == "follow") doubles_.opener->set_browser_mode(Mode::Follow);
        else return text_reply(res, 400, "Expected {\"mode\": \"record\"|\"follow\"}");
        res.status = 204;
    });

    // {"fail": TEXT}: the opener's next requests fail with TEXT; {"fail": null}: they succeed again.
    s.Post("/__test/opener", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = json::parse_strict(req.body);
        // The pointer separates a missing "fail", which is an error, from a JSON null, which
        // clears the failure.
        const json::Json* failure = nullptr;
        if (body && body->is_object())
            if (auto it = body->find("fail"); it != body->end()) failure = &*it;
        if (failure && failure->is_string()) doubles_.opener->set_failure(failure->get<std::string>());
        else if (failure && failure->is_null()) doubles_.opener->set_failure(std::nullopt);
        else return text_reply(res, 400, "Expected {\"fail\": TEXT|null}");
        res.status = 204;
    });

    s.Get("/__test/ejected", [this](const httplib::Request&, httplib::Response& res) {
        json_reply(res, doubles_.eject->log().to_json());
    });

    s.Get("/__test/restarts", [this](const httplib::Request&, httplib::Response& res) {
        json_reply(res, doubles_.restarter->log().to_json());
    });

    s.Get("/__test/commands", [this](const httplib::Request&, httplib::Response& res) {
        json::Json list = json::Json::array();
        for (const auto& c : dispatcher_.commands().list())
            list.push_back(json::Json{{"name", c.name},
                                      {"mode", c.mode == app::Mode::Sync ? "sync" : "async"},
                                      {"keys", c.keys}});
        json_reply(res, list);
    });

    // The interface: "/" is the page; every other path is looked up by its exact key.
    s.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
        // The page has one key under two addresses, so "/" and "/index.html" both get the policy
        // header set below.
        std::string key = req.path == "/" ? "/index.html" : req.path;
        const auto* asset = app::assets::find(key);
        if (!asset) return text_reply(res, 404, "Not found");
        auto bytes = app::assets::inflate(*asset);
        // Assets are stored compressed and are unpacked for each request; a failure to unpack is a
        // 500, not a 404, because the key does exist.
        if (!bytes) return text_reply(res, 500, bytes.error().display());
        if (key == "/index.html") res.set_header("Content-Security-Policy", app::assets::security_policy());
        res.set_content(std::move(*bytes), std::string(asset->content_type));
    });
}

}  // namespace vedeve::testhost
