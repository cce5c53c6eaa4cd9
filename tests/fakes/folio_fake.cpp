#include "fakes/folio_fake.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace vedeve::fakes {

namespace {
bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}
}  // namespace

std::optional<std::string> LoggedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

FolioFake::FolioFake() : server_(std::make_unique<httplib::Server>()) {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
        LoggedRequest logged;
        logged.method = req.method;
        logged.target = req.target;
        logged.path = req.target.substr(0, req.target.find('?'));
        for (const auto& [k, v] : req.headers) logged.headers.emplace_back(k, v);
        logged.body = req.body;
        Reply reply = answer(logged);
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        if (!reply.body.empty() || !reply.content_type.empty())
            res.set_content(reply.body, reply.content_type.empty() ? "application/octet-stream" : reply.content_type);
    };
    const std::string any = ".*";
    server_->Get(any, serve);
    server_->Post(any, serve);
    server_->Put(any, serve);
    server_->Patch(any, serve);
    server_->Delete(any, serve);
    server_->Options(any, serve);
    server_->set_keep_alive_timeout(1);
    server_->set_tcp_nodelay(true);  // answers go out at once, not after a delayed ACK
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The socket already listens; wait until the accept loop runs so that stop() reaches it.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FolioFake::~FolioFake() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FolioFake::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FolioFake::reply(const std::string& method, const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    queued_[{method, path}].push_back(std::move(reply));
}

void FolioFake::always(const std::string& method, const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    defaults_[{method, path}] = std::move(reply);
}

void FolioFake::handle(const std::string& method, const std::string& path,
                       std::function<Reply(const LoggedRequest&)> handler) {
    std::lock_guard lock(mutex_);
    handlers_[{method, path}] = std::move(handler);
}

Reply FolioFake::answer(const LoggedRequest& req) {
    std::function<Reply(const LoggedRequest&)> handler;
    {
        std::lock_guard lock(mutex_);
        log_.push_back(req);
        Key key{req.method, req.path};
        if (auto q = queued_.find(key); q != queued_.end() && !q->second.empty()) {
            Reply r = std::move(q->second.front());
            q->second.erase(q->second.begin());
            return r;
        }
        if (auto h = handlers_.find(key); h != handlers_.end()) {
            handler = h->second;
        } else if (auto d = defaults_.find(key); d != defaults_.end()) {
            return d->second;
        } else {
            return Reply::json(404, R"({"error":"not_found","message":"No such route in the fake"})");
        }
    }
    return handler(req);
}

std::vector<LoggedRequest> FolioFake::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<LoggedRequest> FolioFake::requests(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<LoggedRequest> out;
    for (const auto& r : log_)
        if (r.method == method && r.path == path) out.push_back(r);
    return out;
}

void FolioFake::clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

}  // namespace vedeve::fakes
