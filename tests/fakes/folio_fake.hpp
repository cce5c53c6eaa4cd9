// A loopback stand-in for the VuskFolio gallery service: the "gallery" route module of the
// fake-service framework, bound to 127.0.0.1 on a free port. Each test scripts the replies per
// route (method and path): a queue of replies used once each, then the route's hook or default
// reply, then 404 with a JSON error body. Every request is logged with its method, raw target,
// headers and body. Thread-safe: the server answers on its own threads while the test scripts
// and reads the log.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fakes/framework.hpp"

namespace vedeve::fakes {

using LoggedRequest = Request;

// Installs the gallery service's fixed behaviour (its JSON 404) into a framework service.
void install_gallery(FakeService& service);

class FolioFake {
public:
    FolioFake();
    FolioFake(const FolioFake&) = delete;
    FolioFake& operator=(const FolioFake&) = delete;

    // "http://127.0.0.1:PORT"
    std::string base() const { return service_->base_url(); }
    int port() const { return service_->port(); }
    FakeService& service() { return *service_; }

    // Queues a reply used once by the next request to this route.
    void reply(const std::string& method, const std::string& path, Reply reply);
    // The reply of this route once its queue is empty.
    void always(const std::string& method, const std::string& path, Reply reply);
    // A route that computes its answer; queued replies still come first.
    void handle(const std::string& method, const std::string& path, Hook handler);

    std::vector<LoggedRequest> log() const { return service_->log(); }
    // The logged requests to one route.
    std::vector<LoggedRequest> requests(const std::string& method, const std::string& path) const;
    void clear_log() { service_->clear_log(); }

private:
    std::unique_ptr<FakeService> service_;
};

}  // namespace vedeve::fakes
