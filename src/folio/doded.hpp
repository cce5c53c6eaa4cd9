// `Doded`, the client of the VuskFolio gallery service: one shared HTTP client (user agent, 10 s
// to connect, 120 s per request, no redirects, no cookies) and the service operations of the
// gallery account: sign-in by e-mail (on a private client with its own cookies) and by browser
// code, profile and picture, connection and gallery list, gallery and collection creation, the
// share link; and the preview publish, which a job sends on its own client. Every call blocks
// until the service has answered; errors are user texts (publish outcomes are values). The
// publish token goes only into a sensitive Authorization header. Thread-safe: one Doded serves
// every task at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/records.hpp"
#include "folio/originals.hpp"
#include "folio/records.hpp"
#include "folio/server.hpp"
#include "folio/videos.hpp"
#include "util/http.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vedeve::folio {

using Text = std::string;

inline constexpr std::string_view kUnreachable = "We couldn't reach VuskFolio. Check your connection and try again.";

// The outcome of the profile lookup.
struct MeLookup {
    enum class Kind { Found, NotFound, Unreachable, Refused };
    Kind kind = Kind::Unreachable;
    std::optional<Profile> profile;  // Found: without picture
    bool has_avatar = false;
    std::string text;  // Refused: the user text
};

// The outcome of an e-mail sign-in: a token, or the studios to choose from.
struct SignIn {
    struct Token {
        std::string token;
        std::optional<Profile> profile;  // from the login answer
    };
    struct Choose {
        std::vector<Workspace> studios;
    };
    std::variant<Token, Choose> form;
};

struct BrowserSignIn {
    std::string device_code;
    std::string user_code;
    std::string expires_at;
};

struct Connection {
    Workspace workspace;
    std::vector<Gallery> galleries;
};

struct CreatedCollection {
    std::string id;
    std::string name;
};

// One preview for the gallery: what `Doded::publish` sends besides the address and token.
struct PublishRequest {
    std::string gallery_id;
    std::string collection_id;  // "vusk-vedeve:{gallery id}"
    std::string photo_id;       // the source file's XXH3-128
    std::string filename;       // "{stem}.jpg"
    std::optional<std::string> target_collection_id;
    std::optional<std::uint32_t> face_count;
    std::optional<std::pair<std::uint32_t, bool>> eyes;  // (closed eyes, main subject's closed)
    std::shared_ptr<const std::string> body;            // the preview JPEG, read once per file
};

// The outcome of one publish attempt.
struct PublishOutcome {
    enum class Kind {
        done,       // the service holds the photo under `asset_id`
        transient,  // no answer, 408, 429, 5xx, or an unreadable success: try again later
        refused,    // any other status, or an address that can't be used: `text` says why
    };
    Kind kind = Kind::transient;
    std::string asset_id;
    std::string text;
};

// One RAW original announced to the gallery's archive.
struct NewOriginal {
    std::string job_id;
    std::string gallery_id;
    db::OriginalsMode mode;
    std::string path;    // where the original is to sit in the gallery's archive
    std::string sha256;  // 64 lower-case hex digits
    std::uint64_t size = 0;
};

// A part PUT carries as many bytes as the service's part size says, over whatever uplink the
// photographer has: it is bounded by a stall limit (too few bytes moving over a window) in place
// of the client's whole-request limit, so a slow but steady uplink still finishes the part.
inline constexpr http::StallLimit kPartStall{1024, std::chrono::milliseconds(60'000)};

// One video announced to a gallery.
struct NewVideo {
    std::string gallery_id;
    std::string idempotency_key;  // "vusk-vedeve:{gallery id}:{collection id or unsorted}:{XXH3-128}"
    std::string filename;
    std::string content_type;
    std::uint64_t bytes = 0;
    std::optional<std::string> collection_id;
};

class Doded {
public:
    Doded();
    // A client with other limits than the service's usual 10 s to connect and 120 s per request.
    explicit Doded(const http::ClientOptions& options);
    // The usual limits, with redirects off: a bearer token never follows a redirect.
    static http::ClientOptions default_options();

    MeLookup me(std::string_view server, std::string_view token) const;
    // The profile with its picture as a data URL, or none when the lookup found none.
    std::optional<Profile> profile(std::string_view server, std::string_view token) const;

    Result<SignIn, Text> sign_in(std::string_view server, std::string_view email, std::string_view password,
                                 const std::optional<std::string>& workspace_id) const;
    Result<BrowserSignIn, Text> start_browser_sign_in(std::string_view server) const;
    // The token, or none while the approval is pending.
    Result<std::optional<std::string>, Text> poll_browser_sign_in(std::string_view server,
                                                                  std::string_view device_code) const;

    Result<Connection, Text> connection(std::string_view server, std::string_view token) const;
    // None when the service has no gallery-list endpoint (404).
    Result<std::optional<std::vector<Gallery>>, Text> galleries(std::string_view server, std::string_view token) const;

    // GET and decode; none on 404.
    template <class T>
    Result<std::optional<T>, Text> get_json(const std::string& url, std::string_view token) const {
        auto raw = TRY(get_raw(url, token));
        if (!raw) return std::optional<T>{};
        auto decoded = json::decode_text<T>(*raw);
        if (!decoded) return Err(unexpected(decoded.error()));
        return std::optional<T>(std::move(decoded).value());
    }

    // POST a JSON body that creates something, sent at most once, and decode the answer.
    template <class T>
    Result<T, Text> post_json(const std::string& url, std::string_view token, const json::Json& body) const {
        auto raw = TRY(post_raw(url, token, body));
        auto decoded = json::decode_text<T>(raw);
        if (!decoded) return Err(unexpected(decoded.error()));
        return std::move(decoded).value();
    }

    Result<CreatedGallery, Text> create_gallery(std::string_view server, std::string_view token,
                                                std::string_view title) const;
    Result<CreatedCollection, Text> create_collection(std::string_view server, std::string_view token,
                                                      std::string_view gallery_id, std::string_view name) const;
    Result<GalleryShare, Text> gallery_share(std::string_view server, std::string_view token,
                                             std::string_view gallery_id) const;

    // ---- RAW originals in the gallery's archive ----
    // Announces one original: its record, and an upload session unless the service holds it.
    Result<OriginalStart, OriginalError> create_original(std::string_view server, std::string_view token,
                                                         const NewOriginal& original) const;
    // Asks the service to assemble the uploaded parts, given as (number, ETag exactly as the
    // storage answered); sent in ascending order. An empty list for an empty file.
    Result<Original, OriginalError> complete_original(
        std::string_view server, std::string_view token, std::string_view gallery_id, std::string_view original_id,
        std::vector<std::pair<std::int64_t, std::string>> parts) const;
    // Fresh part URLs from part `from` on; possibly only some, in the service's order.
    Result<std::vector<UploadPart>, OriginalError> original_parts(std::string_view server, std::string_view token,
                                                                  std::string_view gallery_id,
                                                                  std::string_view original_id,
                                                                  std::int64_t from) const;
    // Gives an archived original another archive path.
    Result<void, OriginalError> move_original(std::string_view server, std::string_view token,
                                              std::string_view gallery_id, std::string_view original_id,
                                              std::string_view path) const;
    // One PUT of a part's bytes (a shared buffer or a file range) to the storage address the
    // service handed out, exactly as received: no token, no content type. The ETag exactly as
    // the storage sent it, quotes included.
    Result<std::string, originals::PartError> put_original_part(std::string_view url, http::Body bytes,
                                                                http::StallLimit stall = kPartStall) const;

    // ---- videos ----
    // Announces a video to the gallery: its record and, while it waits for its bytes, the video
    // host's upload credentials. The same key with the same body stands for the same video, so a
    // second call fetches fresh credentials for it.
    Result<VideoUpload, VideoError> create_video(std::string_view server, std::string_view token,
                                                 const NewVideo& video) const;
    // Asks the service to take a failed video again; fresh credentials for a new upload.
    Result<VideoUpload, VideoError> retry_video(std::string_view server, std::string_view token,
                                                std::string_view gallery_id, std::string_view video_id) const;
    // Tells the service that the host holds every byte.
    Result<Video, VideoError> complete_video(std::string_view server, std::string_view token,
                                             std::string_view gallery_id, std::string_view video_id) const;
    // How the service stands with the video now.
    Result<Video, VideoError> video(std::string_view server, std::string_view token, std::string_view gallery_id,
                                    std::string_view video_id) const;

    const http::Client& client() const { return *client_; }

    // One PUT of a preview to "{server}/api/lightroom/publish" on `client` (the job's own), with
    // its query pairs in the service's order and the body's SHA-256 in "x-sha256".
    static PublishOutcome publish(const http::Client& client, std::string_view server, std::string_view token,
                             const PublishRequest& request);
    // The query of that PUT, form-encoded, without the leading "?".
    static std::string publish_query(const PublishRequest& request);

    static std::string unexpected(std::string_view why);

private:
    // The body of a 2xx answer, none on 404, else the failure text.
    Result<std::optional<std::string>, Text> get_raw(const std::string& url, std::string_view token) const;
    // The body of a 2xx answer; a 404 in HTML means an older service. Sent at most once.
    Result<std::string, Text> post_raw(const std::string& url, std::string_view token, const json::Json& body) const;

    std::shared_ptr<http::Client> client_;
};

// A path's last normal component ("." and empty ones skipped), or the whole path when it has
// none (it is empty or ends in "..").
std::string file_name_of(std::string_view path);

// "{server}/api/publish/galleries/{id, form-encoded}{tail}"
std::string gallery_path(std::string_view server, std::string_view gallery_id, std::string_view tail);

}  // namespace vedeve::folio

namespace vedeve::json {
template <>
struct Decode<folio::CreatedCollection> {
    static Result<folio::CreatedCollection, Error> run(const Json& v);
};
}  // namespace vedeve::json
