/*
 * Plays the gallery side of a publishing service on top of a FakeService. install_gallery_state()
 * creates one shared GalleryState and the hooks that answer from it: preview uploads have a fixed
 * route, while archive, video and report paths are tried in turn by the hook for unrouted
 * requests. FolioFake starts a service, installs that state, and lets a test script the answers
 * and read back what arrived. The state's `mu` guards what the hooks and the test both touch.
 */
#include "fakes/folio_fake.hpp"

#include <thread>

#include "fakes/folio_originals.hpp"

namespace vedeve::fakes {

namespace {

constexpr std::string_view kPublish = "/api/lightroom/publish";
constexpr std::string_view kGalleries = "/api/publish/galleries/";
constexpr std::string_view kReports = "/vedeve-uploads";

// Both texts are pasted into the JSON unescaped, so they must not contain quotes or backslashes.
Reply refusal(int status, std::string_view code, std::string_view message) {
    return Reply::json(status, R"({"error":")" + std::string(code) + R"(","message":")" + std::string(message) + "\"}");
}

// "Bearer " is 7 characters long, so the size test asks for at least one character of token. The
// token's value is not compared with anything.
bool has_bearer(const Request& r) {
    auto auth = r.header("authorization");
    return auth && auth->size() > 7 && auth->rfind("Bearer ", 0) == 0;
}

Reply unauthorized() { return refusal(401, "unauthorized", "Sign in to VuskFolio again"); }

// The checks run in a fixed order, so a request with several faults gets the first refusal: 401,
// then 415, then 400. Only an accepted preview uses up an asset number.
Reply publish(GalleryState& state, const Request& r) {
    if (!has_bearer(r)) return unauthorized();
    if (r.header("content-type") != "image/jpeg") return refusal(415, "unsupported_media_type", "Send a JPEG");
    if (!r.body_complete || r.header("x-sha256") != r.body_sha256)
        return refusal(400, "checksum_mismatch", "The preview's checksum does not match its bytes");
    std::lock_guard lk(state.mu);
    return Reply::json(200, R"({"assetId":"asset-)" + std::to_string(++state.assets) + "\"}");
}

// The gallery id segment of a report path, or none for any other path.
std::optional<std::string> report_gallery(std::string_view path) {
    // The length test keeps the id from being empty and stops prefix and suffix from sharing a
    // slash. They take 23 and 15 characters, so a path needs at least 39;
    // "/api/publish/galleries/g1/vedeve-uploads" has 40 and yields "g1".
    if (path.rfind(kGalleries, 0) != 0 || path.size() <= kGalleries.size() + kReports.size()) return std::nullopt;
    if (path.substr(path.size() - kReports.size()) != kReports) return std::nullopt;
    auto segment = path.substr(kGalleries.size(), path.size() - kGalleries.size() - kReports.size());
    if (segment.find('/') != std::string_view::npos) return std::nullopt;
    return std::string(segment);
}

Reply report(GalleryState& state, const Request& r, std::string gallery) {
    if (!has_bearer(r)) return unauthorized();
    int status = 0;
    {
        std::lock_guard lk(state.mu);
        // Stored before the status is chosen, so reports() also shows the refused ones. A request
        // without a bearer token has already returned, and neither appears there nor uses up a
        // scripted status.
        state.reports.push_back({std::move(gallery), r.body, std::chrono::steady_clock::now()});
        // Each report takes one queued status, then the default applies: with 503 and 200 queued
        // and a default of 204, three reports get 503, 200 and 204.
        if (!state.report_statuses.empty()) {
            status = state.report_statuses.front();
            state.report_statuses.pop_front();
        } else {
            status = state.report_default;
        }
    }
    // A 204 answer must not carry a body, so it is kept apart from the other successes.
    if (status == 204) return Reply::empty(204);
    if (status >= 200 && status <= 299) return Reply::json(status, "{}");
    return refusal(status, "report_refused", "Scripted refusal");
}

}  // namespace

// The hooks hold the shared pointer, so the state lives as long as they do, even if the caller
// drops the result. Settings that cannot be applied throw before any hook is set.
std::shared_ptr<GalleryState> install_gallery_state(FakeService& service) {
    auto state = std::make_shared<GalleryState>();
    if (auto settings = service.module_settings("gallery")) {
        if (auto applied = detail::apply_gallery_settings(*state, *settings); !applied)
            throw std::runtime_error(applied.error());
    }
    service.set_unrouted(refusal(404, "not_found", "No such route in the fake"));
    service.set_hook("PUT", std::string(kPublish), [state](const Request& r) { return publish(*state, r); });
    // Report paths contain a gallery id and so cannot be one fixed route. The first handler that
    // recognises the request answers it; a report path with a method other than POST ends in the
    // 404.
    service.set_unrouted_hook([state](const Request& r) {
        if (auto archived = detail::gallery_archive_route(*state, r)) return std::move(*archived);
        if (auto video = detail::gallery_video_route(state->mu, state->videos, r)) return std::move(*video);
        if (r.method == "POST")
            if (auto gallery = report_gallery(r.path)) return report(*state, r, std::move(*gallery));
        return refusal(404, "not_found", "No such route in the fake");
    });
    return state;
}

void install_gallery(FakeService& service) { install_gallery_state(service); }

// state_ is built from *service_, so service_ must be declared before it in the class.
FolioFake::FolioFake() : service_(FakeService::start()), state_(install_gallery_state(*service_)) {}

void FolioFake::reply(const std::string& method, const std::string& path, Reply reply) {
    service_->push(method, path, std::move(reply));
}

void FolioFake::always(const std::string& method, const std::string& path, Reply reply) {
    service_->set_default(method, path, std::move(reply));
}

void FolioFake::handle(const std::string& method, const std::string& path, Hook handler) {
    service_->set_hook(method, path, std::move(handler));
}

// Method and path must match exactly, including case; the result keeps the order of the log.
std::vector<LoggedRequest> FolioFake::requests(const std::string& method, const std::string& path) const {
    std::vector<LoggedRequest> out;
    for (auto& r : service_->log())
        if (r.method == method && r.path == path) out.push_back(std::move(r));
    return out;
}

// Replaces whatever is left in the queue instead of adding to it.
void FolioFake::report_statuses(std::vector<int> statuses) {
    std::lock_guard lk(state_->mu);
    state_->report_statuses.assign(statuses.begin(), statuses.end());
}

void FolioFake::report_always(int status) {
    std::lock_guard lk(state_->mu);
    state_->report_default = status;
}

std::vector<ArrivedReport> FolioFake::reports() const {
    std::lock_guard lk(state_->mu);
    return state_->reports;
}

// Polls until enough reports are in or the limit has passed, and then returns what there is, so
// the caller must check the size. Even a limit of zero gets one look. The lock is not held while
// sleeping, so reports can still arrive.
std::vector<ArrivedReport> FolioFake::wait_reports(std::size_t count, std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto now = reports();
        if (now.size() >= count || std::chrono::steady_clock::now() >= until) return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace vedeve::fakes

namespace vedeve::fakes {

// Wraps the value in an object with one key, so it takes the same path as the module settings read
// at install time, and throws in the same way.
void FolioFake::set(const std::string& name, json::Json value) {
    json::Json settings = json::Json::object();
    settings[name] = std::move(value);
    if (auto applied = detail::apply_gallery_settings(*state_, json::write(settings)); !applied)
        throw std::runtime_error(applied.error());
}

void FolioFake::use_storage(const StorageFake& storage) {
    set("storage", {{"base", storage.base()}, {"key", storage.key()}, {"dir", storage.dir().string()}});
}

// Returns a copy made under the mutex that gallery_video_route() is also given, so the caller can
// read it without locking.
std::map<std::string, FakeVideo> FolioFake::videos() const {
    std::lock_guard lk(state_->mu);
    return state_->videos.videos;
}

std::map<std::string, FakeOriginal> FolioFake::originals() const {
    std::lock_guard lk(state_->mu);
    return state_->originals;
}

}  // namespace vedeve::fakes
