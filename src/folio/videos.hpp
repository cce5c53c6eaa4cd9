// The video protocol of the gallery service as the client reads it: the video record, the create
// and retry answer with its tus credentials, the complete and status answer in its two shapes, the
// classified failure of a video call (`VideoError`) and `video_response`, the one rule that turns
// any answer of the video endpoints into its record or a failure. Every answer is untrusted:
// reading is strict (see util/json.hpp), and an upgrade link is kept only when it is a studio page
// on the service's own origin. Stateless functions over plain values; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "folio/originals.hpp"
#include "tus/tus.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vedeve::folio {

// The service's record of one video. The client acts on "uploading", "processing", "ready" and
// "failed"; any other word is passed on to the caller as it stands.
struct Video {
    std::string id;
    std::string status;
    std::optional<std::string> error;
    bool operator==(const Video&) const = default;
};

// The answer of create and retry: the video, and the host's upload credentials when the service
// sent them.
struct VideoUpload {
    Video video;
    std::optional<tus::Credentials> upload;
};

// The answer of complete and of the status query: {"video": {...}} or the video itself.
struct VideoBody {
    Video video;
};

// How a video call failed. Every text is ready to show.
struct VideoError {
    enum class Kind {
        Unreachable,   // no answer, 408, 429 or 500 and above: may succeed later
        PlanRequired,  // the plan has no video publishing: `message` and `upgrade_url`
        NotEnabled,    // video publishing isn't switched on for the account: `message`
        SignedOut,     // the publish token was refused
        NotFound,      // the gallery or the video isn't in the studio: `message`
        Refused,       // any other refusal, an unreadable success included: `message`
    };
    Kind kind = Kind::Unreachable;
    std::string message;
    std::string upgrade_url;  // PlanRequired: an absolute studio page address

    static VideoError of(Kind kind, std::string message = {}, std::string upgrade_url = {}) {
        return {kind, std::move(message), std::move(upgrade_url)};
    }
    bool operator==(const VideoError&) const = default;
};

// "Video publishing is available on {the paid plans}."
std::string video_plan_sentence();

// The answer rule up to the body of a success: that body, or the failure it stands for.
Result<std::string_view, VideoError> video_success_body(const Sent& sent, std::string_view server);

// The answer rule of the video calls: the record `T` (`VideoUpload` or `VideoBody`) read from a
// success, or the failure.
template <class T>
Result<T, VideoError> video_response(const Sent& sent, std::string_view server) {
    std::string_view body = TRY(video_success_body(sent, server));
    auto decoded = json::decode_text<T>(body);
    if (!decoded) return Err(VideoError::of(VideoError::Kind::Refused, unexpected_response(decoded.error())));
    return std::move(decoded).value();
}

}  // namespace vedeve::folio

namespace vedeve::json {
template <>
struct Decode<folio::Video> {
    static Result<folio::Video, Error> run(const Json& v);
};
template <>
struct Decode<folio::VideoUpload> {
    static Result<folio::VideoUpload, Error> run(const Json& v);
};
template <>
struct Decode<folio::VideoBody> {
    static Result<folio::VideoBody, Error> run(const Json& v);
};
}  // namespace vedeve::json
