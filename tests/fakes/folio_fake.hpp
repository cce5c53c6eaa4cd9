// A loopback stand-in for the VuskFolio gallery service, on cpp-httplib, bound to 127.0.0.1 on a
// free port. Each test scripts the replies per route (method and path): a queue of replies that
// are used once each, then the route's default reply, then 404 with a JSON error body. A handler
// hook lets a route compute its answer. Every request is logged with its method, raw target,
// headers and body. Thread-safe: the server answers on its own threads while the test scripts
// and reads the log.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace vedeve::fakes {

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;

    static Reply json(int status, std::string body) { return Reply{status, std::move(body), "application/json", {}}; }
    static Reply html(int status, std::string body) { return Reply{status, std::move(body), "text/html; charset=utf-8", {}}; }
    static Reply empty(int status) { return Reply{status, "", "", {}}; }
};

struct LoggedRequest {
    std::string method;
    std::string target;  // raw request target, query included
    std::string path;    // the raw path of the target, as sent (still percent-encoded)
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of a header, its name compared without regard to case.
    std::optional<std::string> header(const std::string& name) const;
};

class FolioFake {
public:
    FolioFake();
    ~FolioFake();
    FolioFake(const FolioFake&) = delete;
    FolioFake& operator=(const FolioFake&) = delete;

    // "http://127.0.0.1:PORT"
    std::string base() const;
    int port() const { return port_; }

    // Queues a reply used once by the next request to this route.
    void reply(const std::string& method, const std::string& path, Reply reply);
    // The reply of this route once its queue is empty.
    void always(const std::string& method, const std::string& path, Reply reply);
    // A route that computes its answer; queued replies still come first.
    void handle(const std::string& method, const std::string& path,
                std::function<Reply(const LoggedRequest&)> handler);

    std::vector<LoggedRequest> log() const;
    // The logged requests to one route.
    std::vector<LoggedRequest> requests(const std::string& method, const std::string& path) const;
    void clear_log();

private:
    using Key = std::pair<std::string, std::string>;
    Reply answer(const LoggedRequest& req);

    mutable std::mutex mutex_;
    std::map<Key, std::vector<Reply>> queued_;
    std::map<Key, Reply> defaults_;
    std::map<Key, std::function<Reply(const LoggedRequest&)>> handlers_;
    std::vector<LoggedRequest> log_;

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace vedeve::fakes
