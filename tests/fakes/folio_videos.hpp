// The gallery fake's video routes (see folio_fake.hpp for what they do) and their settings.
// Internal to the fakes; the callers hold no lock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "fakes/framework.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vedeve::fakes {

// One video of a gallery as the fake keeps it.
struct FakeVideo {
    std::string id;
    std::string gallery;  // decoded
    std::string key;      // the idempotency key it was created under
    std::string filename;
    std::string content_type;
    std::uint64_t bytes = 0;
    std::optional<std::string> collection;
    std::string status;  // "uploading", "processing", "ready" or "failed"
    std::optional<std::string> error;
    std::deque<std::string> road;  // the statuses the next status queries move it to
};

// What the video routes keep between requests; guarded by the gallery state's mutex.
struct GalleryVideos {
    std::string host;                  // the video-host fake's address; credentials are its own
    int short_lived = 0;               // credential answers still to be given 60 s before expiry
    std::string create_status = "uploading";  // the state of a new video
    std::string refusal;               // "", "plan", "plan-outside", "off" or "not_found"
    std::string complete_form = "wrapped";    // or "bare"
    std::string failed_error;          // the reason of a video that the road takes to "failed"
    std::deque<std::string> road;      // the road of each new video after its upload
    std::map<std::string, FakeVideo> videos;  // by id
    std::uint64_t created = 0;
};

namespace detail {

// Applies one setting of the video routes; false for a key that isn't theirs.
Result<bool, std::string> apply_video_setting(GalleryVideos& videos, const std::string& key, const json::Json& value);
// The answer of a video route, or none for any other request. Locks `mu` itself.
std::optional<Reply> gallery_video_route(std::mutex& mu, GalleryVideos& videos, const Request& request);

}  // namespace detail
}  // namespace vedeve::fakes
