// The video calls of `Doded`: create, retry, complete and the status query on the gallery service.
#include "folio/doded.hpp"
#include "platform/remotes.hpp"
#include "util/text.hpp"

namespace vedeve::folio {

using json::Json;

namespace {

// `tail` follows the encoded id unchanged: "/retry" and "/complete" name an action, while an empty
// tail names the video itself, as the status query uses it.
std::string video_path(std::string_view server, std::string_view gallery_id, std::string_view video_id,
                       std::string_view tail) {
    return gallery_path(server, gallery_id, "/videos/" + util::form_encode(video_id) + std::string(tail));
}

// One call to the service, read by the video answer rule.
template <class T>
Result<T, VideoError> call(const http::Client& client, http::Request request, std::string_view server,
                           std::string_view token) {
    // The service's own rule: plain http only on a local address.
    if (auto allowed = platform::remote_allowed(request.url, platform::LoopbackHttp::Always); !allowed)
        return Err(VideoError::of(VideoError::Kind::Refused, allowed.error()));
    // The token is added here, after the address check, so the callers build their requests
    // without it and a refused address never gets as far as carrying it.
    request.bearer(token);
    return video_response<T>(client.send(request), server);
}

}  // namespace

// The answer is a `VideoUpload`, the same record `retry_video` gives, so a caller can continue
// from either call in the same way. The caller supplies the idempotency key; nothing here
// generates or checks it.
Result<VideoUpload, VideoError> Doded::create_video(std::string_view server, std::string_view token,
                                                    const NewVideo& video) const {
    Json body = Json::object();
    body["bytes"] = video.bytes;
    // Without a collection the key is left out altogether rather than sent as null.
    if (video.collection_id) body["collectionId"] = *video.collection_id;
    body["contentType"] = video.content_type;
    body["filename"] = video.filename;
    body["idempotencyKey"] = video.idempotency_key;
    return call<VideoUpload>(
        *client_,
        http::Request::post(gallery_path(server, video.gallery_id, "/videos"), http::Body::json(json::write(body))).sent_once(),
        server, token);
}

// The video id in the path says everything, so the POST has no body. Like create, it is marked
// `sent_once()`.
Result<VideoUpload, VideoError> Doded::retry_video(std::string_view server, std::string_view token,
                                                   std::string_view gallery_id, std::string_view video_id) const {
    return call<VideoUpload>(*client_, http::Request::post(video_path(server, gallery_id, video_id, "/retry")).sent_once(),
                             server, token);
}

// Unlike create and retry, this request is not marked `sent_once()`. The answer is read as a
// `VideoBody`, and only the video inside it is handed on.
Result<Video, VideoError> Doded::complete_video(std::string_view server, std::string_view token,
                                                std::string_view gallery_id, std::string_view video_id) const {
    auto answer = TRY(call<VideoBody>(*client_, http::Request::post(video_path(server, gallery_id, video_id, "/complete")),
                                      server, token));
    return std::move(answer.video);
}

// A plain GET on the video's own path. It unwraps the same record as `complete_video`, so the
// state after completing and the state from a later query can be compared directly.
Result<Video, VideoError> Doded::video(std::string_view server, std::string_view token, std::string_view gallery_id,
                                       std::string_view video_id) const {
    auto answer = TRY(call<VideoBody>(*client_, http::Request::get(video_path(server, gallery_id, video_id, "")), server, token));
    return std::move(answer.video);
}

}  // namespace vedeve::folio
