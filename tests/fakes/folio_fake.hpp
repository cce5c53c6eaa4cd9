// A loopback stand-in for the VuskFolio gallery service: the "gallery" route module of the
// fake-service framework, bound to 127.0.0.1 on a free port. Each test scripts the replies per
// route (method and path): a queue of replies used once each, then the route's hook or default
// reply, then 404 with a JSON error body. Every request is logged with its method, raw target,
// headers and body. Thread-safe: the server answers on its own threads while the test scripts
// and reads the log.
// Built-in behaviour of the publishing routes (each answers 401 without a bearer token):
// - the preview PUT "/api/lightroom/publish" checks that "content-type" is "image/jpeg" and that
//   "x-sha256" is the SHA-256 of the bytes received, and answers {"assetId":"asset-{n}"};
// - the upload report POST "/api/publish/galleries/{id}/vedeve-uploads" keeps each body with its
//   arrival time and answers the statuses the test scripted, else 200.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/framework.hpp"

namespace vedeve::fakes {

using LoggedRequest = Request;

// One upload report as it arrived.
struct ArrivedReport {
    std::string gallery;  // the path segment, as sent
    std::string body;
    std::chrono::steady_clock::time_point at;
};

// What the gallery module keeps between requests.
struct GalleryState {
    std::mutex mu;
    std::uint64_t assets = 0;           // asset ids handed out
    std::deque<int> report_statuses;    // answers to the next reports, in order
    int report_default = 200;
    std::vector<ArrivedReport> reports;
};

// Installs the gallery service's fixed behaviour (the publishing routes, its JSON 404) into a
// framework service.
void install_gallery(FakeService& service);
// The same, keeping hold of the module's state.
std::shared_ptr<GalleryState> install_gallery_state(FakeService& service);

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

    // The preview PUTs received, in arrival order.
    std::vector<LoggedRequest> publishes() const { return requests("PUT", "/api/lightroom/publish"); }
    // The statuses of the next upload reports, in order; then `report_always`'s (200 at first).
    void report_statuses(std::vector<int> statuses);
    void report_always(int status);
    // The upload reports received with a bearer token, in arrival order.
    std::vector<ArrivedReport> reports() const;
    // The reports once there are at least `count`, or as they are after `limit`.
    std::vector<ArrivedReport> wait_reports(std::size_t count,
                                            std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const;

private:
    std::unique_ptr<FakeService> service_;
    std::shared_ptr<GalleryState> state_;
};

}  // namespace vedeve::fakes
