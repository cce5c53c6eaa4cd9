/*
 * Matches incoming requests to a scripted reply or a hook, logs them, and meters how the answer's
 * bytes are paced, stalled or cut. An exchange runs in order: begin() picks the reply and logs the
 * head, record_body() fills in the body that a BodySink collected, answer() runs the hook on that
 * filled request, and finish() marks the log entry done. AnswerPacer sizes and times the pieces of
 * the reply. Routes, log and stop flag share one mutex and condition variable, so stop() ends
 * pauses and log waits early.
 */
#include "fakes/engine.hpp"

#include <algorithm>
#include <strings.h>
#include <thread>

namespace vedeve::fakes::detail {

namespace {

constexpr std::size_t kMemoryBodyLimit = 1 << 20;

std::string route_key(std::string_view method, std::string_view path) {
    std::string key(method);
    key += ' ';
    key += path;
    return key;
}

}  // namespace

// Splits the target at its first '?': "/a?b=1" gives path "/a" and query "b=1". Without one, q is
// npos, so substr() takes the whole target and the query stays empty. Nothing is percent-decoded
// here.
Request make_head(std::string method, std::string target, Headers headers) {
    Request r;
    r.method = std::move(method);
    r.target = std::move(target);
    auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    r.headers = std::move(headers);
    return r;
}

// The dedicated field wins; otherwise the first matching header is used, its name compared in any
// letter case.
std::optional<std::string> content_type(const Reply& r) {
    if (!r.content_type.empty()) return r.content_type;
    for (const auto& [k, v] : r.headers)
        if (strcasecmp(k.c_str(), "Content-Type") == 0) return v;
    return std::nullopt;
}

// A body file takes precedence over the in-memory body, and one whose size can't be read counts as
// 0 bytes instead of throwing.
std::uint64_t body_size(const Reply& r) {
    if (!r.body_file) return r.body.size();
    std::error_code ec;
    auto size = std::filesystem::file_size(*r.body_file, ec);
    return ec ? 0 : size;
}

BodySink::BodySink(const Exchange& ex) {
    if (ex.body_dir) {
        keep_in_memory_ = false;
        std::filesystem::create_directories(*ex.body_dir);
        // Exchange indexes keep growing across clear_log(), so a later request doesn't reuse an
        // earlier one's file name.
        file_ = *ex.body_dir / (std::to_string(ex.index) + ".body");
        out_.open(*file_, std::ios::binary | std::ios::trunc);
    }
}

void BodySink::add(const char* data, std::size_t len) {
    sha_.update(data, len);
    length_ += len;
    if (file_) {
        out_.write(data, static_cast<std::streamsize>(len));
    } else if (keep_in_memory_) {
        if (memory_.size() + len <= kMemoryBodyLimit) {
            memory_.append(data, len);
        } else {
            // Past 1 MiB the buffer is dropped whole, not cut short: 1,048,576 bytes are kept, one
            // more leaves the body empty while length and hash still cover everything. Clearing
            // the flag stops later small chunks from starting a partial copy.
            keep_in_memory_ = false;
            std::string().swap(memory_);
        }
    }
}

// Moves the memory copy out, so call it once, after the last add(). The file is closed first so
// that its buffered bytes are written before a hook reads it.
void BodySink::close_into(Request& r, bool complete) {
    if (file_) out_.close();
    r.body_length = length_;
    r.body_sha256 = sha_.hex();
    r.body_complete = complete;
    r.body = std::move(memory_);
    r.body_file = file_;
}

// Finds the route or creates an empty one. It takes no lock itself, so callers must hold mu_.
Route& Engine::route(std::string_view method, std::string_view path) {
    auto [it, inserted] = routes_.try_emplace(route_key(method, path));
    if (inserted) {
        it->second.method = method;
        it->second.path = path;
    }
    return it->second;
}

std::map<std::string, Route>::iterator Engine::prefix_route(std::string_view method, std::string_view path) {
    auto best = routes_.end();
    for (auto it = routes_.begin(); it != routes_.end(); ++it) {
        const Route& r = it->second;
        if (r.method != method || r.path.size() < 2 || !r.path.ends_with("/*")) continue;
        std::string_view prefix(r.path.data(), r.path.size() - 1);
        if (path.size() > prefix.size() && path.starts_with(prefix) &&
            (best == routes_.end() || best->second.path.size() < r.path.size()))
            best = it;
    }
    return best;
}

Exchange Engine::begin(Request head) {
    Exchange ex;
    std::lock_guard lk(mu_);
    // The index counts from the engine's first request, not from the start of the vector: after
    // three logged requests and a clear, log_base_ is 3 and the next request gets index 3 in slot
    // 0.
    ex.index = log_base_ + log_.size();
    auto it = routes_.find(route_key(head.method, head.path));
    if (it == routes_.end()) it = prefix_route(head.method, head.path);
    if (it == routes_.end()) {
        ex.reply = unrouted_ ? *unrouted_ : Reply::text(404, "no route for " + head.method + " " + head.path + "\n");
        ex.hook = unrouted_hook_;
        ex.from_hook = static_cast<bool>(unrouted_hook_);
    } else {
        Route& r = it->second;
        ex.hook = r.hook;
        ex.body_dir = r.body_dir;
        // Order of choice: queued reply, the route's hook, its fallback, the unrouted hook, then
        // the unrouted reply or a 404. A queued reply is used up by one request, and runs the hook
        // only if it sets use_hook.
        if (!r.replies.empty()) {
            ex.reply = std::move(r.replies.front());
            r.replies.pop_front();
            ex.from_hook = ex.reply.use_hook && ex.hook;
        } else if (r.hook) {
            ex.from_hook = true;
        } else if (r.fallback) {
            ex.reply = *r.fallback;
        } else if (unrouted_hook_) {
            ex.hook = unrouted_hook_;
            ex.from_hook = true;
        } else {
            ex.reply = unrouted_ ? *unrouted_
                                 : Reply::text(404, "no reply scripted for " + head.method + " " + head.path + "\n");
        }
    }
    log_.push_back(head);
    ex.request = std::move(head);
    return ex;
}

void Engine::record_body(Exchange& ex, BodySink& sink, bool complete) {
    sink.close_into(ex.request, complete);
    std::lock_guard lk(mu_);
    // The log was cleared while this request was under way, so its slot is gone and the
    // subtraction below would wrap around.
    if (ex.index < log_base_) return;
    Request& slot = log_[ex.index - log_base_];
    slot.body_length = ex.request.body_length;
    slot.body_sha256 = ex.request.body_sha256;
    slot.body_complete = complete;
    slot.body_file = ex.request.body_file;
    slot.body = ex.request.body;
}

// Runs the hook without holding mu_, on the copies kept in the exchange, so a hook may itself call
// push() or log(). A std::exception from it becomes a 500 answer.
Reply Engine::answer(const Exchange& ex) {
    if (!ex.from_hook) return ex.reply;
    Reply computed;
    try {
        computed = ex.hook(ex.request);
    } catch (const std::exception& e) {
        computed = Reply::text(500, std::string("fake hook failed: ") + e.what() + "\n");
    }
    // Delay and faults come from the queued reply, replacing what the hook set. This lets a script
    // tear or slow an answer whose content the hook computes.
    computed.delay = ex.reply.delay;
    computed.faults = ex.reply.faults;
    return computed;
}

void Engine::finish(const Exchange& ex, int status, std::uint64_t answer_bytes, bool closed_early) {
    std::lock_guard lk(mu_);
    if (ex.index < log_base_) return;
    Request& slot = log_[ex.index - log_base_];
    slot.status = status;
    slot.answer_bytes = answer_bytes;
    slot.closed_early = closed_early;
    slot.done = true;
    cv_.notify_all();
}

// Returns nullopt for paths outside "/__fake/", which tells the caller to treat the request as an
// ordinary one. It holds no lock, since log(), clear_log() and load() take mu_ themselves.
std::optional<Reply> Engine::control(std::string_view method, std::string_view path, const std::string& body) {
    if (path.substr(0, 8) != "/__fake/") return std::nullopt;
    if (path == "/__fake/log" && method == "GET") {
        std::string out = "[";
        for (const auto& r : log()) out += (out.size() > 1 ? "," : "") + r.to_json();
        return Reply::json(200, out + "]");
    }
    if (path == "/__fake/log" && method == "DELETE") {
        clear_log();
        return Reply::text(204, "");
    }
    if (path == "/__fake/script" && (method == "POST" || method == "PUT")) {
        auto script = parse_script(body);
        if (!script) return Reply::text(400, script.error() + "\n");
        auto loaded = load(std::move(*script));
        if (!loaded) return Reply::text(400, loaded.error() + "\n");
        return Reply::json(200, "{}");
    }
    return Reply::text(404, "unknown control route\n");
}

// True if the full time passed, false if the engine is stopping. A notify from finish() also wakes
// the wait, but the predicate sends it back to sleep.
bool Engine::pause(milliseconds d) {
    std::unique_lock lk(mu_);
    return !cv_.wait_for(lk, d, [&] { return stopping_; });
}

void Engine::pause_forever() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return stopping_; });
}

bool Engine::throttle(std::chrono::steady_clock::time_point start, std::uint64_t done, std::uint64_t rate) {
    if (rate == 0) return pause(milliseconds(100));
    // The due time is reckoned from the start rather than from the last piece, so small delays
    // don't add up: 50,000 bytes at a rate of 100,000 are due 0.5 s after start. A due time
    // already past returns at once.
    auto due = start + std::chrono::microseconds(done * 1'000'000 / rate);
    std::unique_lock lk(mu_);
    return !cv_.wait_until(lk, due, [&] { return stopping_; });
}

bool Engine::stopping() const {
    std::lock_guard lk(mu_);
    return stopping_;
}

void Engine::stop() {
    std::lock_guard lk(mu_);
    stopping_ = true;
    cv_.notify_all();
}

Result<void, std::string> Engine::load(Script script) {
    {
        // This lock ends before the modules run, because the setters they may call to install
        // routes lock mu_ too. Settings are stored first so that a module can read them through
        // module_settings().
        std::lock_guard lk(mu_);
        routes_.clear();
        unrouted_.reset();
        unrouted_hook_ = nullptr;
        settings_.clear();
        for (auto& [module, values] : script.settings) settings_.emplace(module, std::move(values));
    }
    for (const auto& name : script.modules) {
        const auto& modules = route_modules();
        auto it = std::find_if(modules.begin(), modules.end(), [&](const auto& m) { return m.first == name; });
        if (it == modules.end()) return Err("unknown route module: " + name);
        it->second(owner_);
    }
    std::lock_guard lk(mu_);
    // Script routes are merged over what the modules installed: replies are appended, while a
    // fallback, hook or body directory replaces the module's only when the script gives one.
    for (auto& r : script.routes) {
        Route& slot = route(r.method, r.path);
        for (auto& reply : r.replies) slot.replies.push_back(std::move(reply));
        if (r.fallback) slot.fallback = std::move(r.fallback);
        if (r.hook) slot.hook = std::move(r.hook);
        if (r.body_dir) slot.body_dir = std::move(r.body_dir);
    }
    return {};
}

std::optional<std::string> Engine::module_settings(std::string_view module) const {
    std::lock_guard lk(mu_);
    auto it = settings_.find(module);
    if (it == settings_.end()) return std::nullopt;
    return it->second;
}

void Engine::push(std::string_view method, std::string_view path, Reply reply) {
    std::lock_guard lk(mu_);
    route(method, path).replies.push_back(std::move(reply));
}

void Engine::set_default(std::string_view method, std::string_view path, Reply reply) {
    std::lock_guard lk(mu_);
    route(method, path).fallback = std::move(reply);
}

void Engine::set_hook(std::string_view method, std::string_view path, Hook hook) {
    std::lock_guard lk(mu_);
    route(method, path).hook = std::move(hook);
}

void Engine::set_body_dir(std::string_view method, std::string_view path, std::filesystem::path dir) {
    std::lock_guard lk(mu_);
    route(method, path).body_dir = std::move(dir);
}

void Engine::set_unrouted_hook(Hook hook) {
    std::lock_guard lk(mu_);
    unrouted_hook_ = std::move(hook);
}

void Engine::set_unrouted(Reply reply) {
    std::lock_guard lk(mu_);
    unrouted_ = std::move(reply);
}

std::vector<Request> Engine::log() const {
    std::lock_guard lk(mu_);
    return log_;
}

void Engine::clear_log() {
    std::lock_guard lk(mu_);
    log_base_ += log_.size();
    log_.clear();
}

// Waits for `count` finished requests, but returns the whole log even on timeout or stop,
// including entries not yet done, so callers must check what they got.
std::vector<Request> Engine::wait_log(std::size_t count, milliseconds limit) const {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, limit, [&] {
        return stopping_ || std::count_if(log_.begin(), log_.end(), [](const Request& r) { return r.done; }) >=
                                static_cast<std::ptrdiff_t>(count);
    });
    return log_;
}

AnswerPacer::AnswerPacer(Engine& engine, const Faults& faults, std::uint64_t total)
    : engine_(engine), faults_(faults), total_(total), start_(std::chrono::steady_clock::now()) {}

// Gives the size of the next piece, ending exactly at a drop or stall point: with a total of 1000,
// drop_after 300 and 250 sent, at most 50. With slow_write a piece is a twentieth of the rate,
// about 50 ms worth, and at least 1 byte so that a rate of 0 still advances.
std::size_t AnswerPacer::next(std::uint64_t sent, std::size_t want) const {
    std::uint64_t limit = total_ - std::min(sent, total_);
    if (faults_.drop_after) limit = std::min(limit, *faults_.drop_after - std::min(sent, *faults_.drop_after));
    if (faults_.stall_after && !stalled_ && sent < *faults_.stall_after)
        limit = std::min(limit, *faults_.stall_after - sent);
    if (faults_.slow_write) limit = std::min<std::uint64_t>(limit, std::max<std::uint64_t>(1, *faults_.slow_write / 20));
    return static_cast<std::size_t>(std::min<std::uint64_t>(limit, want));
}

// A drop point at or beyond the total doesn't count, as the answer is then complete.
bool AnswerPacer::dropping(std::uint64_t sent) const {
    return faults_.drop_after && sent >= *faults_.drop_after && sent < total_;
}

// Call after each piece with the running total; false means stop sending. The stall happens once,
// guarded by stalled_.
bool AnswerPacer::after(std::uint64_t sent) {
    if (faults_.stall_after && !stalled_ && sent >= *faults_.stall_after) {
        stalled_ = true;
        if (faults_.stall_forever) {
            engine_.pause_forever();
            return false;
        }
        if (faults_.stall && !engine_.pause(*faults_.stall)) return false;
        // Moves the start so that the pace resumes instead of catching up in a burst: with 500
        // bytes sent at a rate of 1000, start becomes 0.5 s ago, and the next 50 bytes are due 50
        // ms from now.
        start_ = std::chrono::steady_clock::now() - std::chrono::microseconds(
                     faults_.slow_write ? sent * 1'000'000 / std::max<std::uint64_t>(1, *faults_.slow_write) : 0);
    }
    if (faults_.slow_write) return engine_.throttle(start_, sent, *faults_.slow_write);
    return !engine_.stopping();
}

}  // namespace vedeve::fakes::detail
