#include "fakes/llama_fake.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>

#include "util/json.hpp"

namespace vedeve::fakes {

namespace {

struct LlamaState {
    std::string key;
    std::atomic<std::uint64_t> health_503{0};
    std::mutex m;
    std::deque<Reply> chat;
    Reply chat_default = Reply::json(
        200, R"({"choices":[{"index":0,"finish_reason":"stop","message":{"role":"assistant","content":"ok"}}]})");
};

Reply error_reply(int status, const char* message, const char* type) {
    json::Json e = {{"error", {{"code", status}, {"message", message}, {"type", type}}}};
    return Reply::json(status, json::write(e));
}

// Written with one write and without ignoring SIGPIPE: a closed log pipe ends this server as it
// would end the real one.
void log_line(const std::string& line) {
    std::string out = line + "\n";
    while (::write(STDERR_FILENO, out.data(), out.size()) < 0 && errno == EINTR) {
    }
}

Reply scripted(const json::Json& v) {
    int status = v.contains("status") && v["status"].is_number_integer() ? v["status"].get<int>() : 200;
    std::string body = v.contains("body") && v["body"].is_string() ? v["body"].get<std::string>() : std::string();
    return Reply::json(status, std::move(body));
}

}  // namespace

void install_llama(FakeService& service) {
    auto state = std::make_shared<LlamaState>();
    if (const char* key = std::getenv("LLAMA_API_KEY")) state->key = key;
    if (auto text = service.module_settings("llama")) {
        auto settings = json::parse_strict(*text);
        if (settings && settings->is_object()) {
            const auto& s = *settings;
            if (s.contains("health_503") && s["health_503"].is_number_unsigned())
                state->health_503 = s["health_503"].get<std::uint64_t>();
            if (s.contains("chat") && s["chat"].is_array())
                for (const auto& r : s["chat"]) state->chat.push_back(scripted(r));
            if (s.contains("chat_default")) state->chat_default = scripted(s["chat_default"]);
        }
    }
    auto authorised = [state](const Request& r) {
        return state->key.empty() || r.header("Authorization").value_or("") == "Bearer " + state->key;
    };
    service.set_hook("GET", "/health", [state](const Request& r) {
        log_line("request " + r.method + " " + r.path);
        for (auto left = state->health_503.load(); left > 0;)
            if (state->health_503.compare_exchange_weak(left, left - 1))
                return error_reply(503, "Loading model", "unavailable_error");
        return Reply::json(200, R"({"status":"ok"})");
    });
    service.set_hook("POST", "/v1/chat/completions", [state, authorised](const Request& r) {
        log_line("request " + r.method + " " + r.path);
        if (!authorised(r)) return error_reply(401, "Invalid API Key", "authentication_error");
        std::lock_guard lk(state->m);
        if (state->chat.empty()) return state->chat_default;
        Reply next = std::move(state->chat.front());
        state->chat.pop_front();
        return next;
    });
    service.set_unrouted_hook([authorised](const Request& r) {
        log_line("request " + r.method + " " + r.path);
        if (!authorised(r)) return error_reply(401, "Invalid API Key", "authentication_error");
        return error_reply(404, "File Not Found", "not_found_error");
    });
}

}  // namespace vedeve::fakes
