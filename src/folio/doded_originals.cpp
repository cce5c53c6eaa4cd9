// The RAW-originals calls of `Doded`: create, complete, parts and move on the gallery service,
// and the part PUT to the storage it hands out.
#include <algorithm>

#include "folio/doded.hpp"
#include "platform/remotes.hpp"
#include "util/text.hpp"

namespace vedeve::folio {

using json::Json;
using Kind = OriginalError::Kind;

namespace {

// Every mode but `Split` and `Selects` goes out as "full". Because of the `default`, a mode added
// to the enum later would silently be sent as "full" too.
std::string_view layout_of(db::OriginalsMode mode) {
    switch (mode) {
        case db::OriginalsMode::Split: return "split";
        case db::OriginalsMode::Selects: return "selects";
        default: return "full";
    }
}


// Only the id is encoded here. `tail` is appended as it stands, so it must bring its own leading
// slash: id "a1" with tail "/parts" gives "/originals/a1/parts". An empty tail addresses the
// original itself, which is what `move_original` needs.
std::string original_path(std::string_view server, std::string_view gallery_id, std::string_view original_id,
                          std::string_view tail) {
    return gallery_path(server, gallery_id, "/originals/" + util::form_encode(original_id) + std::string(tail));
}

// Starts from the POST builder because that one takes the body, then overwrites the method, so
// that the PATCH of `move_original` is built the same way as the POST calls.
http::Request json_request(std::string method, std::string url, const Json& body, std::string_view token) {
    http::Request r = http::Request::post(std::move(url), http::Body::json(json::write(body)));
    r.method = std::move(method);
    r.bearer(token);
    return r;
}

// One call to the service, read by the answer rule.
template <class T>
Result<T, OriginalError> call(const http::Client& client, const http::Request& request, std::string_view server) {
    // The service's own rule: plain http only on a local address.
    if (auto allowed = platform::remote_allowed(request.url, platform::LoopbackHttp::Always); !allowed)
        return Err(OriginalError::of(Kind::Refused, allowed.error()));
    return original_response<T>(client.send(request), server);
}

}  // namespace

// Keeps the last '/'-separated component that is neither empty nor ".", so a trailing slash or
// "/." doesn't hide the name: "/raw/a.dng/./" gives "a.dng".
std::string file_name_of(std::string_view path) {
    std::string_view last;
    std::size_t start = 0;
    // The bound includes `path.size()`: after a trailing slash `start` equals the size, which
    // `substr` still accepts and which yields an empty component that is skipped. When no slash is
    // left, `end` is the size, so `start` moves past it and the loop ends.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view component = path.substr(start, end - start);
        if (!component.empty() && component != ".") last = component;
        start = end + 1;
    }
    // A path without a usable name, such as "/" or "raw/..", comes back whole, so the result is
    // empty only for an empty path.
    if (last.empty() || last == "..") return std::string(path);
    return std::string(last);
}

// Sends both the bare file name and the full path, with the job id as `jobKey`. This is the only
// service call here marked `sent_once()`; complete, parts and move are not.
Result<OriginalStart, OriginalError> Doded::create_original(std::string_view server, std::string_view token,
                                                            const NewOriginal& original) const {
    Json body = Json::object();
    body["filename"] = file_name_of(original.path);
    body["jobKey"] = original.job_id;
    body["layout"] = std::string(layout_of(original.mode));
    body["path"] = original.path;
    body["sha256"] = original.sha256;
    body["size"] = original.size;
    return call<OriginalStart>(
        *client_, json_request("POST", gallery_path(server, original.gallery_id, "/originals"), body, token).sent_once(),
        server);
}

// Takes the parts by value so that it can sort its own copy: parts that finished as 3, 1, 2 are
// listed as 1, 2, 3. Duplicate numbers are not merged, and their relative order is unspecified
// because `std::sort` isn't stable. The ETags are passed on unchanged, quotes included.
Result<Original, OriginalError> Doded::complete_original(std::string_view server, std::string_view token,
                                                         std::string_view gallery_id, std::string_view original_id,
                                                         std::vector<std::pair<std::int64_t, std::string>> parts) const {
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json list = Json::array();
    for (const auto& [n, etag] : parts) {
        Json part = Json::object();
        part["etag"] = etag;
        part["n"] = n;
        list.push_back(std::move(part));
    }
    Json body = Json::object();
    body["parts"] = std::move(list);
    auto done = TRY(call<Body>(
        *client_, json_request("POST", original_path(server, gallery_id, original_id, "/complete"), body, token),
        server));
    // The explicit move is needed because a member of a local is not moved implicitly on return.
    return std::move(done.original);
}

// `from` is passed on unchecked, and the addresses come back in the service's order, with no check
// that they begin at `from` or leave no gaps.
Result<std::vector<UploadPart>, OriginalError> Doded::original_parts(std::string_view server, std::string_view token,
                                                                     std::string_view gallery_id,
                                                                     std::string_view original_id,
                                                                     std::int64_t from) const {
    Json body = Json::object();
    body["from"] = from;
    auto answer = TRY(call<Parts>(
        *client_, json_request("POST", original_path(server, gallery_id, original_id, "/parts"), body, token),
        server));
    return std::move(answer.parts);
}

// The answer is decoded as any JSON value and then dropped, so its content doesn't matter, but a
// success whose body isn't JSON still ends as `Refused`.
Result<void, OriginalError> Doded::move_original(std::string_view server, std::string_view token,
                                                 std::string_view gallery_id, std::string_view original_id,
                                                 std::string_view path) const {
    Json body = Json::object();
    body["path"] = std::string(path);
    TRY(call<Json>(*client_, json_request("PATCH", original_path(server, gallery_id, original_id, ""), body, token),
                   server));
    return {};
}

// Returns the ETag that `complete_original` later has to list for this part. No bearer token is
// set, unlike in `json_request`: the request goes to the storage address, and the service's token
// stays out of it.
Result<std::string, originals::PartError> Doded::put_original_part(std::string_view url, http::Body bytes,
                                                                   http::StallLimit stall) const {
    TRY(part_address_usable(url));
    // Drops whatever content type the caller's body carried, so that it doesn't travel with the
    // part.
    bytes.content_type.clear();
    http::Request put;
    put.method = "PUT";
    put.url = std::string(url);
    put.body = std::move(bytes);
    put.stall = stall;  // and no whole-request limit
    put.once = true;    // the uploader's own retries decide when a part goes again
    return part_answer(client_->send(put));
}

}  // namespace vedeve::folio
