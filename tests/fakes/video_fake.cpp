/*
 * Plays the server side of a resumable upload for tests. A creation request registers an upload
 * and an empty file, each later PATCH appends its body and advances the offset, and HEAD reports
 * that offset. The hooks, the control routes and the VideoFake object share one VideoState,
 * guarded by its mutex; the helpers that take no lock themselves expect their caller to hold it.
 * Settings change the credentials or make chosen answers misleading, while the stored offset stays
 * the true one. The state has to be installed on a service before any of these routes answer.
 */
#include "fakes/video_fake.hpp"

#include <sodium.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <variant>

#include "support/fake_files.hpp"
#include "util/json.hpp"
#include "util/sha256.hpp"

namespace vedeve::fakes {

namespace {

// The exact path creates an upload; the one with the trailing slash is the prefix that is cut off
// to get an upload's id, so "/tusupload/up1" gives "up1".
constexpr std::string_view kCreate = "/tusupload";
constexpr std::string_view kUploads = "/tusupload/";

// Each tus answer goes through here, refusals too, so that the protocol version header is present
// on all of them.
Reply tus_reply(int status, Headers headers = {}) {
    headers.emplace_back("Tus-Resumable", "1.0.0");
    return Reply(status, {}, {}, std::move(headers));
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Decoded bytes never outnumber the Base64 characters, so the text's own length is a large
    // enough buffer; it is trimmed to the real length at the end.
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, sodium accepts text that stops being Base64 partway and reports where
    // it stopped. Comparing that with the end of the text rejects trailing characters. "aGk="
    // decodes to the two bytes "hi", and empty text to an empty string.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

std::optional<std::uint64_t> decimal(std::string_view s) {
    // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the loop cannot
    // overflow. Signs, spaces and empty text are refused.
    if (s.empty() || s.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// 401 unless the request carries this host's credentials, unexpired. Called with the lock held.
std::optional<Reply> refuse_unauthorised(const VideoState& s, const Request& r) {
    // Headers are compared as text with the present state, so a missing header never matches, and
    // changing the key, an id or the expiry invalidates credentials issued before.
    bool matches = r.header("AuthorizationSignature") == video_signature(s) &&
                   r.header("AuthorizationExpire") == std::to_string(s.expire) &&
                   r.header("VideoId") == s.video_id && r.header("LibraryId") == s.library_id;
    // The comparison is strict: credentials are still good during the very second they expire.
    if (!matches || s.expire < static_cast<std::int64_t>(std::time(nullptr))) return tus_reply(401);
    return std::nullopt;
}

std::string location_of(const VideoState& s, const FakeService& service, const std::string& id) {
    const std::string path = std::string(kUploads) + id;
    if (s.location == "absolute") return service.base_url() + path;
    // Port 65535 has no successor, so it becomes 1; any other port goes up by one, 8080 to 8081.
    if (s.location == "other-port") return "http://127.0.0.1:" + std::to_string(service.port() == 65535 ? 1 : service.port() + 1) + path;
    if (s.location == "other-host") return "http://localhost:" + std::to_string(service.port()) + path;
    if (s.location == "unprintable") return path + "/caf\xC3\xA9";
    // "relative" ends here, as does any value not matched above, since settings do not check the
    // text.
    return path;
}

Reply create(VideoState& s, const FakeService& service, const Request& r) {
    std::lock_guard lk(s.mu);
    // The checks run in a fixed order, version (412), credentials (401), then form (400), so a
    // request with several mistakes gets the first of these.
    if (r.header("Tus-Resumable") != "1.0.0") return tus_reply(412);
    if (auto refused = refuse_unauthorised(s, r)) return *refused;
    auto length = decimal(r.header("Upload-Length").value_or(""));
    // Exactly "filetype {b64},title {b64}".
    std::string meta = r.header("Upload-Metadata").value_or("");
    auto comma = meta.find(',');
    if (!length || comma == std::string::npos || meta.rfind("filetype ", 0) != 0 ||
        meta.compare(comma + 1, 6, "title ") != 0)
        return tus_reply(400);
    // "filetype " is 9 characters and holds no comma, so the comma is at 9 or later and the length
    // cannot wrap. In "filetype aGk=,title aGk=" the comma is at 13: the type is the 4 characters
    // from 9, and the title starts at 13 + 7 = 20.
    auto filetype = base64_decode(std::string_view(meta).substr(9, comma - 9));
    auto title = base64_decode(std::string_view(meta).substr(comma + 7));
    if (!filetype || !title) return tus_reply(400);

    VideoUpload u;
    // Counted only once the request has passed its checks, so refused ones use up no id: the first
    // upload is "up1", the next "up2".
    u.id = "up" + std::to_string(++s.created);
    u.length = *length;
    u.filetype = *filetype;
    u.title = *title;
    u.file = s.dir / (u.id + ".bin");
    // Creates the file even before any bytes arrive, so that an untouched upload can be hashed,
    // and empties one left in the folder under the same name.
    std::ofstream(u.file, std::ios::binary | std::ios::trunc).close();
    Headers headers;
    // With "missing" the upload is still registered below; only the client is not told its
    // address.
    if (s.location != "missing") headers.emplace_back("Location", location_of(s, service, u.id));
    s.uploads[u.id] = u;
    return tus_reply(201, std::move(headers));
}

// The upload a request names, or the answer for one that is unknown or forgotten.
std::variant<VideoUpload*, Reply> upload_of(VideoState& s, const Request& r) {
    // Relies on the path being at least as long as the prefix, as substr throws otherwise. The
    // pointer returned leads into the map, so it is to be used only while the lock is held.
    auto it = s.uploads.find(r.path.substr(kUploads.size()));
    if (it == s.uploads.end()) return tus_reply(404);
    if (it->second.forgotten) return tus_reply(it->second.forgotten);
    return &it->second;
}

Reply head(VideoState& s, const Request& r) {
    std::lock_guard lk(s.mu);
    if (r.header("Tus-Resumable") != "1.0.0") return tus_reply(412);
    if (auto refused = refuse_unauthorised(s, r)) return *refused;
    auto found = upload_of(s, r);
    if (auto* reply = std::get_if<Reply>(&found)) return *reply;
    // Reports the true offset whatever the "offset" setting says, so a client misled by a PATCH
    // answer can find the real position here.
    const VideoUpload& u = *std::get<VideoUpload*>(found);
    return tus_reply(200, {{"Upload-Offset", std::to_string(u.offset)},
                           {"Upload-Length", std::to_string(u.length)},
                           {"Cache-Control", "no-store"}});
}

// Appends the received body file to the upload's file, streaming (unless the host only counts
// what it receives); the body file goes.
void append(const VideoState& s, const VideoUpload& u, const Request& r) {
    // Without a body file there is nothing to append.
    if (!r.body_file) return;
    if (!s.discard) {
        std::ifstream in(*r.body_file, std::ios::binary);
        std::ofstream out(u.file, std::ios::binary | std::ios::app);
        out << in.rdbuf();
    }
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing in the middle of a request.
    std::filesystem::remove(*r.body_file, ec);
}

Reply patch(VideoState& s, const Request& r) {
    std::lock_guard lk(s.mu);
    if (r.header("Tus-Resumable") != "1.0.0") return tus_reply(412);
    if (auto refused = refuse_unauthorised(s, r)) return *refused;
    auto found = upload_of(s, r);
    if (auto* reply = std::get_if<Reply>(&found)) return *reply;
    VideoUpload& u = *std::get<VideoUpload*>(found);
    if (r.header("Content-Type") != "application/offset+octet-stream") return tus_reply(415);
    auto claimed = decimal(r.header("Upload-Offset").value_or(""));
    // Bytes are taken only at the current end, so a repeated or skipped chunk is refused and the
    // file stays contiguous.
    if (!claimed || *claimed != u.offset) return tus_reply(409);
    // Refused before anything is written: with length 10 and offset 8, a body of 3 bytes gets 413
    // and the offset stays 8.
    if (u.offset + r.body_length > u.length) return tus_reply(413);
    append(s, u, r);
    const std::uint64_t before = u.offset;
    u.offset += r.body_length;
    std::string answer = std::to_string(u.offset);
    // The upload has already advanced; only the answer is falsified. With length 10, offset 4 and
    // a body of 3, the true answer is 7, "stay" says 4 and "overshoot" says 11.
    if (s.offset == "stay") answer = std::to_string(before);
    else if (s.offset == "overshoot") answer = std::to_string(u.length + 1);
    else if (s.offset == "text") answer = s.offset_text;
    return tus_reply(204, {{"Upload-Offset", answer}});
}

// Applies settings from a JSON object; unknown keys are an error.
Result<void, std::string> apply_settings(VideoState& s, const std::string& text) {
    auto parsed = json::parse_strict(text);
    if (!parsed || !parsed->is_object()) return Err(std::string("video settings must be a JSON object"));
    std::lock_guard lk(s.mu);
    // Pairs are applied one by one with no rollback: those handled before a bad one stay in force
    // although an error is returned.
    for (const auto& [key, val] : parsed->items()) {
        // The one numeric setting. Given as a string it passes the type check and ends as an
        // unknown setting.
        if (key == "expire" && val.is_number_integer()) {
            s.expire = val.get<std::int64_t>();
        } else if (!val.is_string()) {
            return Err("video setting `" + key + "` has the wrong type");
        } else if (key == "libraryId") {
            s.library_id = val.get<std::string>();
        } else if (key == "videoId") {
            s.video_id = val.get<std::string>();
        } else if (key == "key") {
            s.key = val.get<std::string>();
        } else if (key == "dir") {
            // Affects uploads created from now on; existing ones keep the path they were given.
            s.dir = val.get<std::string>();
        } else if (key == "location") {
            s.location = val.get<std::string>();
        } else if (key == "offset") {
            s.offset = val.get<std::string>();
        } else if (key == "offset_text") {
            s.offset_text = val.get<std::string>();
        } else if (key == "discard") {
            // Takes the string "true", not a JSON boolean, which is refused as a wrong type; any
            // other string switches it off.
            s.discard = val.get<std::string>() == "true";
        } else {
            return Err("unknown video setting `" + key + "`");
        }
    }
    return {};
}

json::Json credentials_json(const VideoState& s, const std::string& endpoint) {
    return json::Json{{"endpoint", endpoint},
                      {"libraryId", s.library_id},
                      {"videoId", s.video_id},
                      {"signature", video_signature(s)},
                      {"expire", s.expire}};
}

std::vector<VideoFake::Held> held(VideoState& s) {
    std::lock_guard lk(s.mu);
    std::vector<VideoFake::Held> out;
    // Hashing happens under the lock, so no PATCH can append meanwhile. The map is ordered by id
    // as text, so "up10" comes before "up2".
    for (const auto& [id, u] : s.uploads)
        out.push_back({id, u.length, u.offset, u.filetype, u.title, testkit::file_sha256(u.file)});
    return out;
}

void forget(VideoState& s, const std::string& id, int status) {
    std::lock_guard lk(s.mu);
    auto it = s.uploads.find(id);
    // An unknown id is ignored. The entry and its file remain, so the upload is still listed, and
    // a status of 0 makes it answer normally again.
    if (it != s.uploads.end()) it->second.forgotten = status;
}

}  // namespace

std::string video_signature(const VideoState& s) {
    // The parts are joined without separators and in this order: library "1", key "k", expiry 5
    // and video "v" hash the text "1k5v". It takes no lock, so the caller holds it where others
    // may change the state.
    return util::sha256_hex(s.library_id + s.key + std::to_string(s.expire) + s.video_id);
}

std::shared_ptr<VideoState> install_video_state(FakeService& service, std::optional<std::filesystem::path> dir) {
    // Each hook holds its own reference, so the state lives as long as any of them, even if the
    // caller drops the returned pointer.
    auto state = std::make_shared<VideoState>();
    if (auto settings = service.module_settings("video")) {
        if (auto applied = apply_settings(*state, *settings); !applied) throw std::runtime_error(applied.error());
    }
    // A folder given by the caller wins over the "dir" setting; a new one is made only if neither
    // names any.
    if (dir) state->dir = *dir;
    if (state->dir.empty()) state->dir = testkit::new_folder("video-fake");
    std::filesystem::create_directories(state->dir);
    FakeService* svc = &service;
    service.set_hook("POST", std::string(kCreate), [state, svc](const Request& r) { return create(*state, *svc, r); });
    service.set_hook("HEAD", "/tusupload/*", [state](const Request& r) { return head(*state, r); });
    service.set_hook("PATCH", "/tusupload/*", [state](const Request& r) { return patch(*state, r); });
    // PATCH bodies are received into files here, which append then reads and removes.
    service.set_body_dir("PATCH", "/tusupload/*", state->dir / "incoming");

    service.set_hook("POST", "/__video/settings", [state](const Request& r) {
        auto applied = apply_settings(*state, r.body);
        return applied ? Reply::json(200, "{}") : Reply::text(400, applied.error() + "\n");
    });
    service.set_hook("GET", "/__video/credentials", [state, svc](const Request& r) {
        // The endpoint at the address the host was reached at: a proxy in front of it stays in the way.
        const std::string own = svc->base_url();
        auto host = r.header("Host");
        const std::string base = host ? own.substr(0, own.find("://") + 3) + *host : own;
        std::lock_guard lk(state->mu);
        return Reply::json(200, json::write(credentials_json(*state, base + std::string(kCreate))));
    });
    service.set_hook("GET", "/__video/uploads", [state](const Request&) {
        json::Json out = json::Json::array();
        for (const auto& h : held(*state))
            out.push_back({{"id", h.id}, {"length", h.length}, {"offset", h.offset}, {"filetype", h.filetype},
                           {"title", h.title}, {"sha256", h.sha256}});
        return Reply::json(200, json::write(out));
    });
    service.set_hook("POST", "/__video/forget", [state](const Request& r) {
        auto v = json::parse_strict(r.body);
        if (!v || !v->is_object() || !(*v)["id"].is_string() || !(*v)["status"].is_number_integer())
            return Reply::text(400, "expected {\"id\": text, \"status\": number}\n");
        forget(*state, (*v)["id"].get<std::string>(), (*v)["status"].get<int>());
        return Reply::json(200, "{}");
    });
    return state;
}

void install_video(FakeService& service) { install_video_state(service); }

// Members are initialised in the order they are declared: the folder, the service, then the state
// that needs both. Destruction runs the other way, so the service goes before the folder.
VideoFake::VideoFake()
    : service_(FakeService::start({Listener::Raw, false})), state_(install_video_state(*service_, dir_.path())) {}

tus::Credentials VideoFake::credentials() const {
    // The mutex is not recursive, so neither this nor set, forget or uploads may be called while
    // holding state().mu.
    std::lock_guard lk(state_->mu);
    return {endpoint(), state_->library_id, state_->video_id, video_signature(*state_), state_->expire};
}

void VideoFake::set(const std::string& name, const std::string& value) {
    // The value is sent as a JSON string, which suits the text settings; "expire" needs a number
    // and makes this throw, so change it through state().
    json::Json v = {{name, value}};
    if (auto applied = apply_settings(*state_, json::write(v)); !applied) throw std::runtime_error(applied.error());
}

void VideoFake::forget(const std::string& id, int status) { fakes::forget(*state_, id, status); }

std::vector<VideoFake::Held> VideoFake::uploads() const { return held(*state_); }

std::string VideoFake::id_of(const std::string& address) {
    auto at = address.find(kUploads);
    return at == std::string::npos ? std::string() : address.substr(at + kUploads.size());
}

}  // namespace vedeve::fakes
