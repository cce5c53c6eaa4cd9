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
//   arrival time and answers the statuses the test scripted, else 200;
// - the RAW-originals archive: create POST "/api/publish/galleries/{id}/originals" (400 unless the
//   body has the six keys; 404 for a gallery not in "galleries" when that list is set; the plan
//   refusal when the scripted plan has no RAW: 402, or 403 with "upgradeUrl" or with "href", by
//   "plan_refusal"; "complete" at once for a sha256 the gallery already holds; else a session of
//   "part_size" parts whose first "parts_listed" URLs are listed, signed for the storage fake at
//   "storage" for "part_ttl" seconds, with "expiresAt" unless "expires_at" is false), parts POST
//   ".../originals/{id}/parts" {"from": n} (the URLs from n on, under "parts" or bare by
//   "parts_form"), complete POST ".../originals/{id}/complete" (every part listed in order with the
//   storage's ETag and the assembled bytes' SHA-256 equal to the announced one, else 422
//   "checksum_mismatch"; the original under "original", bare, or still "processing", by
//   "complete_form") and move PATCH ".../originals/{id}" {"path"} (answers {});
// - GET "/api/publish/me" answers a profile with the scripted "capabilities" and "plan" once
//   either is set (404 before, as for any unscripted route);
// - videos: create POST "/api/publish/galleries/{id}/videos" (400 unless the body has "bytes",
//   "contentType", "filename" and "idempotencyKey"; the refusal "video_refusal" names: "plan" (403
//   "video_requires_paid_plan" with a studio "href"), "plan-outside" (the same, "href" outside
//   "/studio/"), "off" (409 "video_not_enabled"), "not_found" (404); the same key in the same
//   gallery gives the same video; a new one starts in "video_create_status", "uploading" at
//   first), each answer with the video-host fake's credentials (from "video_host") while the
//   video waits for its bytes, the first "video_short_lived" of them 60 s from expiry; retry POST
//   ".../videos/{id}/retry" (back to "uploading", fresh credentials); complete POST
//   ".../videos/{id}/complete" ("processing" once the video host holds every byte of an upload
//   titled as the video, else "uploading"; under "video" or bare by "video_complete_form"); and
//   the status GET ".../videos/{id}", which moves a processing video one step along
//   "video_road" per query ("failed" with "video_failed_error").
// Settings from the script's "settings": {"gallery": {…}} or `FolioFake::set`; the storage's
// "storage" ({"base", "key", "dir"}) must match the storage fake's own settings.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/folio_videos.hpp"
#include "fakes/framework.hpp"
#include "fakes/storage_fake.hpp"
#include "util/json.hpp"

namespace vedeve::fakes {

using LoggedRequest = Request;

// One upload report as it arrived.
struct ArrivedReport {
    std::string gallery;  // the path segment, as sent
    std::string body;
    std::chrono::steady_clock::time_point at;
};

// One original of the gallery's archive.
struct FakeOriginal {
    std::string id;
    std::string gallery;  // decoded
    std::string job_key;
    std::string layout;
    std::string path;
    std::string filename;
    std::string sha256;
    std::uint64_t size = 0;
    std::string upload_id;
    std::uint64_t part_size = 0;
    std::string status;  // "uploading", "processing" or "complete"
};

// What the gallery module keeps between requests.
struct GalleryState {
    std::mutex mu;
    std::uint64_t assets = 0;           // asset ids handed out
    std::deque<int> report_statuses;    // answers to the next reports, in order
    int report_default = 200;
    std::vector<ArrivedReport> reports;

    // The RAW-originals archive and its settings.
    std::string storage_base = "http://127.0.0.1:9";
    std::string storage_key = "fake-storage-key";
    std::filesystem::path storage_dir;
    std::uint64_t part_size = 5 * 1024 * 1024;
    std::optional<std::uint64_t> parts_listed;
    std::int64_t part_ttl = 3600;
    bool expires_at = true;
    std::string parts_form = "wrapped";     // or "bare"
    std::string complete_form = "wrapped";  // or "bare", "processing"
    std::string plan_refusal = "402";       // or "403-upgradeUrl", "403-href"
    std::vector<std::string> galleries;     // empty: every gallery id is known
    bool me = false;
    std::vector<std::string> capabilities;
    std::optional<json::Json> plan;
    std::map<std::string, FakeOriginal> originals;  // by id
    std::uint64_t originals_created = 0;
    GalleryVideos videos;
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

    // One setting of the module, as a script would give it.
    void set(const std::string& name, json::Json value);
    // Part URLs point at this storage fake, signed with its key.
    void use_storage(const StorageFake& storage);
    // The archive's originals, by id.
    std::map<std::string, FakeOriginal> originals() const;
    // The gallery's videos, by id.
    std::map<std::string, FakeVideo> videos() const;

private:
    std::unique_ptr<FakeService> service_;
    std::shared_ptr<GalleryState> state_;
};

}  // namespace vedeve::fakes
