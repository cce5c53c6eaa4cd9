/*
 * Makes a fake service behave like a small chat completion server with a health check and JSON
 * errors. install_llama reads the environment and the module's settings once, then registers three
 * hooks that share one state object. Chat answers come from a scripted queue and then from a
 * default, and each chat request can be recorded in a file. Hooks run on the listener's threads at
 * the same time, so the state that changes is behind a mutex or atomic.
 */
#include "fakes/llama_fake.hpp"

#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "util/json.hpp"

namespace vedeve::fakes {

namespace {

// A scripted chat answer and how long the server takes before it answers.
struct ChatReply {
    // The delay is kept apart from Reply::delay, which the framework waits out after the hook has
    // returned. This one passes inside the hook, while the request still counts as in flight.
    Reply reply;
    std::chrono::milliseconds delay{0};
};

// `m` guards chat, seq and in_flight. The key, the default answer and the file name are set during
// installation and only read afterwards.
struct LlamaState {
    std::string key;
    std::atomic<std::uint64_t> health_503{0};
    std::mutex m;
    std::deque<ChatReply> chat;
    ChatReply chat_default{Reply::json(
        200, R"({"choices":[{"index":0,"finish_reason":"stop","message":{"role":"assistant","content":"ok"}}]})")};
    // The chat requests' record: one JSON line per request, appended as it arrives.
    std::string requests_file;
    std::uint64_t seq = 0;
    std::uint64_t in_flight = 0;
};

// The status appears twice, as the HTTP status and as "code" in the body.
Reply error_reply(int status, const char* message, const char* type) {
    json::Json e = {{"error", {{"code", status}, {"message", message}, {"type", type}}}};
    return Reply::json(status, json::write(e));
}

// Written with one write and without ignoring SIGPIPE: a closed log pipe ends this server as it
// would end the real one.
void log_line(const std::string& line) {
    std::string out = line + "\n";
    // Repeats only when a signal interrupted the call before anything was written. Other errors
    // are ignored.
    while (::write(STDERR_FILENO, out.data(), out.size()) < 0 && errno == EINTR) {
    }
}

// A chat completion whose message holds `content`, as the server answers one.
std::string completion(const std::string& content) {
    // Built as JSON values, so quotes and line breaks in `content` are escaped.
    json::Json message = {{"role", "assistant"}, {"content", content}};
    json::Json choice = {{"index", 0}, {"finish_reason", "stop"}, {"message", message}};
    return json::write(json::Json{{"choices", json::Json::array({choice})}});
}

// Lenient, unlike the framework's parser: a field that is missing or of the wrong type falls back
// to status 200, an empty body or no delay. `content` wins over `body`, while `body` goes out as
// it stands and so need not be a valid completion.
ChatReply scripted(const json::Json& v) {
    int status = v.contains("status") && v["status"].is_number_integer() ? v["status"].get<int>() : 200;
    std::string body = v.contains("body") && v["body"].is_string() ? v["body"].get<std::string>() : std::string();
    if (v.contains("content") && v["content"].is_string()) body = completion(v["content"].get<std::string>());
    ChatReply out{Reply::json(status, std::move(body))};
    if (v.contains("delay_ms") && v["delay_ms"].is_number_unsigned())
        out.delay = std::chrono::milliseconds(v["delay_ms"].get<std::uint64_t>());
    return out;
}

// Appends one line to the record with a single write, so concurrent requests never interleave.
void record_request(const std::string& file, const json::Json& entry) {
    const std::string line = json::write(entry) + "\n";
    // O_APPEND places each write at the end of the file, even after an earlier run. If the file
    // cannot be opened, the entry is skipped and the request is still answered.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace

void install_llama(FakeService& service) {
    // The hooks hold copies of this pointer, which keeps the state alive after the function
    // returns. Each installation starts with fresh counters and a fresh queue.
    auto state = std::make_shared<LlamaState>();
    if (const char* key = std::getenv("LLAMA_API_KEY")) state->key = key;
    if (auto text = service.module_settings("llama")) {
        // Settings that do not parse are ignored, which leaves the defaults in place.
        auto settings = json::parse_strict(*text);
        if (settings && settings->is_object()) {
            const auto& s = *settings;
            if (s.contains("health_503") && s["health_503"].is_number_unsigned())
                state->health_503 = s["health_503"].get<std::uint64_t>();
            if (s.contains("chat") && s["chat"].is_array())
                for (const auto& r : s["chat"]) {
                    // Each entry feeds two queues: the answer goes here, and a shell that carries
                    // only the sending options goes to the service. When the service's queue is
                    // empty, the route's hook answers without a shell.
                    state->chat.push_back(scripted(r));
                    // The framework sends a queued reply's body chunked; its hook still answers.
                    Reply queued;
                    queued.use_hook = true;
                    // The object test comes first because value() throws on anything else.
                    queued.faults.unsized = r.is_object() && r.value("chunked", false);
                    service.push("POST", "/v1/chat/completions", std::move(queued));
                }
            if (s.contains("chat_default")) state->chat_default = scripted(s["chat_default"]);
            if (s.contains("requests") && s["requests"].is_string()) state->requests_file = s["requests"];
        }
    }
    // An empty key accepts every request. Otherwise the whole header value must match exactly, and
    // a missing header counts as empty, which never matches.
    auto authorised = [state](const Request& r) {
        return state->key.empty() || r.header("Authorization").value_or("") == "Bearer " + state->key;
    };
    service.set_hook("GET", "/health", [state](const Request& r) {
        log_line("request " + r.method + " " + r.path);
        // A failed exchange reloads `left`, so parallel requests each take a different count and
        // it cannot drop below zero. With health_503 at 2, two requests get 503 and the next gets
        // 200.
        for (auto left = state->health_503.load(); left > 0;)
            if (state->health_503.compare_exchange_weak(left, left - 1))
                return error_reply(503, "Loading model", "unavailable_error");
        return Reply::json(200, R"({"status":"ok"})");
    });
    service.set_hook("POST", "/v1/chat/completions", [state, authorised](const Request& r) {
        log_line("request " + r.method + " " + r.path);
        ChatReply next;
        {
            std::lock_guard lk(state->m);
            // The count includes this request: 1 when it is alone, 2 when another is still waiting
            // out its delay.
            const std::uint64_t in_flight = ++state->in_flight;
            // Recorded before the key check, so refused requests appear too. Writing under the
            // lock keeps the lines in `seq` order.
            if (!state->requests_file.empty())
                record_request(state->requests_file,
                               json::Json{{"seq", ++state->seq},
                                          {"body", r.body},
                                          {"authorization", r.header("Authorization").value_or("")},
                                          {"content_type", r.header("Content-Type").value_or("")},
                                          {"in_flight", in_flight}});
            if (!authorised(r)) {
                // This early return has to undo the increment itself.
                --state->in_flight;
                return error_reply(401, "Invalid API Key", "authentication_error");
            }
            if (!state->chat.empty()) {
                next = std::move(state->chat.front());
                state->chat.pop_front();
            } else {
                // Copied, not moved, because the default serves every later request as well.
                next = state->chat_default;
            }
        }
        // The answer is computed while the request counts as in flight, so overlapping requests
        // see each other.
        std::this_thread::sleep_for(next.delay);
        {
            // The lock is released during the sleep and taken again here. Holding it throughout
            // would make requests wait for each other, and in_flight would never pass 1.
            std::lock_guard lk(state->m);
            --state->in_flight;
        }
        return next.reply;
    });
    // Covers every request that no route answers. The key is checked first, so an unknown path
    // without it gives 401, not 404.
    service.set_unrouted_hook([authorised](const Request& r) {
        log_line("request " + r.method + " " + r.path);
        if (!authorised(r)) return error_reply(401, "Invalid API Key", "authentication_error");
        return error_reply(404, "File Not Found", "not_found_error");
    });
}

}  // namespace vedeve::fakes
