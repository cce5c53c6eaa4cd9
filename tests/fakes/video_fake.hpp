// A loopback stand-in for the video host's tus upload service (Bunny Stream): the "video" route
// module of the fake-service framework, served on its own raw listener so request headers stay in
// arrival order. It speaks tus 1.0.0 creation, offset and core upload:
// - POST "/tusupload" checks "Tus-Resumable" (412 otherwise), the authorisation headers against
//   its credentials (401 for a wrong signature, ids or expiry, and once `expire` has passed),
//   "Upload-Length" and the two Base64 metadata pairs "filetype {},title {}" (400 otherwise), and
//   answers 201 with a relative "Location" (or, as set: absolute, on another port or host, not
//   printable, missing);
// - HEAD "/tusupload/{id}" answers "Upload-Offset" (404 for an unknown upload, 404 or 410 once
//   forgotten);
// - PATCH "/tusupload/{id}" requires "application/offset+octet-stream" (415) and the held offset
//   (409), appends what arrived and answers 204 with the new offset (or, as set, the old one, one
//   past the length, or a given text).
// Each upload's bytes go to a file, never to memory. Other answers and faults (a status, a kept
// prefix, a hang-up, a slow or stopped read) are queued replies of the routes "POST /tusupload",
// "HEAD /tusupload/*" and "PATCH /tusupload/*" (with "hook": true to keep the module's answer).
// Settings, from the script's "settings": {"video": {…}} or POST "/__video/settings": "libraryId",
// "videoId", "key" (the signing key), "expire", "dir" (where uploads are kept), "location"
// ("relative", "absolute", "other-port", "other-host", "unprintable", "missing"), "offset"
// ("true", "stay", "overshoot", or "text" for "offset_text" as it stands), "discard" ("true": keep no
// bytes, only the offsets, for benchmarks). GET "/__video/credentials" answers the upload
// credentials a gallery service would issue for an endpoint at the address the host was reached
// at (its "Host"); GET "/__video/uploads" lists each upload with the SHA-256 of what it holds;
// POST "/__video/forget" {"id", "status"} forgets one.
// Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/framework.hpp"
#include "support/testkit.hpp"
#include "tus/tus.hpp"

namespace vedeve::fakes {

struct VideoUpload {
    std::string id;
    std::uint64_t length = 0;
    std::string filetype;  // decoded metadata
    std::string title;
    std::uint64_t offset = 0;
    std::filesystem::path file;
    int forgotten = 0;  // the status it answers once forgotten (404 or 410), else 0
};

struct VideoState {
    std::mutex mu;
    std::string library_id = "4711";
    std::string video_id = "7a1f0c52-video";
    std::string key = "fake-signing-key";
    std::int64_t expire = 4'102'444'800;  // 2100-01-01
    std::filesystem::path dir;
    std::string location = "relative";
    std::string offset = "true";
    std::string offset_text;
    bool discard = false;  // bodies are hashed by the framework and dropped, not kept
    std::map<std::string, VideoUpload> uploads;
    std::uint64_t created = 0;
};

// The signature the host expects: SHA-256 (hex) of library id, key, expiry and video id.
std::string video_signature(const VideoState& state);

// Installs the module; its uploads go to the "dir" setting, else a new folder under the system
// temporary folder.
void install_video(FakeService& service);
std::shared_ptr<VideoState> install_video_state(FakeService& service,
                                                std::optional<std::filesystem::path> dir = std::nullopt);

class VideoFake {
public:
    VideoFake();
    VideoFake(const VideoFake&) = delete;
    VideoFake& operator=(const VideoFake&) = delete;

    // "http://127.0.0.1:PORT"
    std::string base() const { return service_->base_url(); }
    std::string endpoint() const { return base() + "/tusupload"; }
    FakeService& service() { return *service_; }
    // Locked by the caller through `state().mu` while it changes anything.
    VideoState& state() { return *state_; }

    // Credentials as the gallery service issues them for this host.
    tus::Credentials credentials() const;
    void set(const std::string& name, const std::string& value);
    // Forgets an upload: later requests to it are answered `status`.
    void forget(const std::string& id, int status);

    struct Held {
        std::string id;
        std::uint64_t length = 0;
        std::uint64_t offset = 0;
        std::string filetype;
        std::string title;
        std::string sha256;  // of the bytes held
    };
    std::vector<Held> uploads() const;
    // The upload id of an address the fake handed out.
    static std::string id_of(const std::string& address);

    std::vector<Request> log() const { return service_->log(); }

private:
    testkit::TempDir dir_;
    std::unique_ptr<FakeService> service_;
    std::shared_ptr<VideoState> state_;
};

}  // namespace vedeve::fakes
