/*
 * Answers a gallery's video requests and applies the settings that steer them.
 * `gallery_video_route` splits the path, then creates a video, restarts its upload, completes it
 * or reports its status, with the records kept in `GalleryVideos`. Credentials and upload progress
 * come from the video-host fake over HTTP. The mutex is released around those calls, so the code
 * works on copies of a video and takes the lock again before it touches the shared state.
 */
#include "fakes/folio_videos.hpp"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <vector>

#include "fakes/folio_originals.hpp"
#include "util/http.hpp"

namespace vedeve::fakes::detail {

namespace {

using json::Json;

constexpr std::string_view kGalleries = "/api/publish/galleries/";

// The parts of a video path: gallery, then optionally the video and what follows it.
struct VideoPath {
    std::string gallery;
    std::optional<std::string> video;
    std::string tail;  // "", "retry" or "complete"
};

// Unlike the archive's splitter, this one keeps an empty last segment: ".../videos/" has three
// segments and asks for a video with an empty id, while ".../videos" is the create route.
std::optional<VideoPath> video_path(std::string_view path) {
    if (path.rfind(kGalleries, 0) != 0) return std::nullopt;
    path.remove_prefix(kGalleries.size());
    std::vector<std::string_view> segments;
    for (;;) {
        auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    if (segments.size() < 2 || segments.size() > 4 || segments[1] != "videos" || segments[0].empty())
        return std::nullopt;
    VideoPath v{form_decode(segments[0]), std::nullopt, ""};
    if (segments.size() >= 3) v.video = form_decode(segments[2]);
    if (segments.size() == 4) {
        if (segments[3] != "retry" && segments[3] != "complete") return std::nullopt;
        v.tail = std::string(segments[3]);
    }
    return v;
}

// No connection, a status other than 200 and a body that isn't JSON all give the same empty
// result. It waits on the network, so call it without the mutex.
std::optional<Json> fetch(const std::string& url) {
    auto answer = http::Client().send(http::Request::get(url));
    if (!answer || answer->status != 200) return std::nullopt;
    auto parsed = json::parse_strict(answer->body);
    if (!parsed) return std::nullopt;
    return *parsed;
}

Json video_json(const FakeVideo& v) {
    Json out = {{"id", v.id}, {"status", v.status}};
    if (v.error) out["error"] = *v.error;
    return out;
}

// The answer of create and retry: the video and, while it waits for its bytes, credentials the
// video host accepts (or, while `short_lived` lasts, ones 60 s from expiry).
Reply upload_answer(std::mutex& mu, GalleryVideos& s, const FakeVideo& video) {
    Json upload = nullptr;
    // In any other status "upload" stays null, which tells a client repeating a create that no
    // bytes are wanted.
    if (video.status == "uploading") {
        // The host is copied under a short lock that ends before the request, so a slow answer
        // doesn't hold up the other routes.
        std::string host;
        {
            std::lock_guard lk(mu);
            host = s.host;
        }
        auto credentials = fetch(host + "/__video/credentials");
        if (!credentials) return refusal(502, "video_host_unreachable", "The fake video host did not answer");
        upload = *credentials;
        // The count drops after the credentials have arrived, so a failed fetch uses up none. With
        // `short_lived` at 1, the first answer expires in 60 s and the next keeps the host's own
        // expiry.
        std::lock_guard lk(mu);
        if (s.short_lived > 0) {
            --s.short_lived;
            upload["expire"] = static_cast<std::int64_t>(std::time(nullptr)) + 60;
        }
    }
    return Reply::json(200, json::write(Json{{"video", video_json(video)}, {"upload", upload}}));
}

// The caller holds the mutex. Any text not named here refuses nothing.
std::optional<Reply> refused(const GalleryVideos& s) {
    if (s.refusal == "plan" || s.refusal == "plan-outside")
        return Reply::json(403, json::write(Json{{"error", "video_requires_paid_plan"},
                                                 {"message", "Videos need the Studio plan."},
                                                 {"href", s.refusal == "plan" ? "/studio/settings/plan?for=video"
                                                                               : "/account/plan"}}));
    if (s.refusal == "off") return refusal(409, "video_not_enabled", "Video isn't switched on for this studio.");
    if (s.refusal == "not_found") return refusal(404, "gallery_not_found", "This gallery isn't in your studio.");
    return std::nullopt;
}

Reply create(std::mutex& mu, GalleryVideos& s, const std::string& gallery, const Request& r) {
    FakeVideo video;
    {
        std::lock_guard lk(mu);
        // Comes before the key lookup, so a repeat of an earlier create is refused too.
        if (auto no = refused(s)) return *no;
        auto body = json::parse_strict(r.body);
        if (!body || !body->is_object() || !(*body)["bytes"].is_number_unsigned() ||
            !(*body)["contentType"].is_string() || !(*body)["filename"].is_string() ||
            !(*body)["idempotencyKey"].is_string() ||
            (body->contains("collectionId") && !(*body)["collectionId"].is_string()))
            return refusal(400, "invalid_body", "Expected bytes, contentType, filename and idempotencyKey");
        const std::string key = (*body)["idempotencyKey"].get<std::string>();
        // The map is ordered by id, so the key is searched for. A repeat gets the video as first
        // recorded, and the filename and size in the new body are ignored.
        auto same = std::find_if(s.videos.begin(), s.videos.end(),
                                 [&](const auto& entry) { return entry.second.key == key && entry.second.gallery == gallery; });
        if (same == s.videos.end()) {
            FakeVideo v;
            v.id = "vid-" + std::to_string(++s.created);
            v.gallery = gallery;
            v.key = key;
            v.filename = (*body)["filename"].get<std::string>();
            v.content_type = (*body)["contentType"].get<std::string>();
            v.bytes = (*body)["bytes"].get<std::uint64_t>();
            if (body->contains("collectionId")) v.collection = (*body)["collectionId"].get<std::string>();
            v.status = s.create_status;
            if (v.status == "failed") v.error = s.failed_error.empty() ? std::nullopt : std::optional(s.failed_error);
            // Each video uses up its own copy of the road, so one video's status queries don't
            // advance another's.
            v.road = s.road;
            same = s.videos.emplace(v.id, v).first;
        }
        // Copied while locked, because `upload_answer` takes the mutex itself and another request
        // may change the record meanwhile.
        video = same->second;
    }
    return upload_answer(mu, s, video);
}

// Whether the video host holds every byte of an upload titled as the video.
bool host_holds(const std::string& host, const FakeVideo& video) {
    // Matches by filename and size, not by video id. For a video of 1000 bytes, an upload at
    // offset 600 doesn't count yet; one at 1000 does.
    auto uploads = fetch(host + "/__video/uploads");
    if (!uploads || !uploads->is_array()) return false;
    for (const auto& u : *uploads)
        if (u["title"] == video.filename && u["length"] == video.bytes && u["offset"] == video.bytes) return true;
    return false;
}

// Serves the status query as well as complete, so "bare" changes the form of both.
Reply video_body(const GalleryVideos& s, const FakeVideo& video) {
    if (s.complete_form == "bare") return Reply::json(200, json::write(video_json(video)));
    return Reply::json(200, json::write(Json{{"video", video_json(video)}}));
}

}  // namespace

// True means applied, false an unknown key, and an error a value of the wrong type. It takes no
// lock: `apply_gallery_settings` already holds the mutex.
Result<bool, std::string> apply_video_setting(GalleryVideos& s, const std::string& key, const Json& val) {
    auto text = [&](std::string& field) -> Result<bool, std::string> {
        if (!val.is_string()) return Err("gallery setting `" + key + "` must be text");
        field = val.get<std::string>();
        return true;
    };
    if (key == "video_host") return text(s.host);
    if (key == "video_create_status") return text(s.create_status);
    if (key == "video_refusal") return text(s.refusal);
    if (key == "video_complete_form") return text(s.complete_form);
    if (key == "video_failed_error") return text(s.failed_error);
    if (key == "video_short_lived") {
        if (!val.is_number_integer()) return Err(std::string("gallery setting `video_short_lived` must be a number"));
        s.short_lived = val.get<int>();
        return true;
    }
    if (key == "video_road") {
        if (!val.is_array()) return Err(std::string("gallery setting `video_road` must be a list of texts"));
        // Filled aside so that a wrong step leaves the old road in place.
        std::deque<std::string> road;
        for (const auto& step : val) {
            if (!step.is_string()) return Err(std::string("gallery setting `video_road` must be a list of texts"));
            road.push_back(step.get<std::string>());
        }
        s.road = std::move(road);
        return true;
    }
    return false;
}

std::optional<Reply> gallery_video_route(std::mutex& mu, GalleryVideos& s, const Request& r) {
    auto path = video_path(r.path);
    if (!path) return std::nullopt;
    if (!has_bearer(r)) return refusal(401, "unauthorized", "Sign in to VuskFolio again");
    if (!path->video) {
        if (r.method == "POST") return create(mu, s, path->gallery, r);
        return std::nullopt;
    }
    std::unique_lock lk(mu);
    auto it = s.videos.find(*path->video);
    if (it == s.videos.end() || it->second.gallery != path->gallery)
        return refusal(404, "not_found", "This video isn't in the gallery.");
    FakeVideo& video = it->second;
    if (r.method == "POST" && path->tail == "retry") {
        // Retry works from any status and starts afresh: the old error goes and the road is
        // refilled from the present setting, not from what the video had left.
        video.status = "uploading";
        video.error.reset();
        video.road = s.road;
        FakeVideo copy = video;
        // `upload_answer` locks the same mutex, which isn't recursive, so keeping it here would
        // deadlock.
        lk.unlock();
        return upload_answer(mu, s, copy);
    }
    if (r.method == "POST" && path->tail == "complete") {
        // Host and video are copied because the upload check runs unlocked.
        const std::string host = s.host;
        FakeVideo copy = video;
        lk.unlock();
        const bool held = host_holds(host, copy);
        lk.lock();
        // Looked up again after the unlocked stretch. The status then follows the host's answer
        // alone, whatever it was before.
        auto again = s.videos.find(*path->video);
        again->second.status = held ? "processing" : "uploading";
        return video_body(s, again->second);
    }
    if (r.method == "GET" && path->tail.empty()) {
        // The step is taken before the answer, so a road of "processing", "ready" shows
        // "processing" to the first query and "ready" to the second. With the road used up, or in
        // another status, queries change nothing.
        if (video.status == "processing" && !video.road.empty()) {
            video.status = video.road.front();
            video.road.pop_front();
            if (video.status == "failed" && !s.failed_error.empty()) video.error = s.failed_error;
        }
        return video_body(s, video);
    }
    return std::nullopt;
}

}  // namespace vedeve::fakes::detail
