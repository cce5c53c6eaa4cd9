/*
 * Turns Drive's REST answers into the values of `Remote`: metadata requests go to `api_base`,
 * uploads to `second_base`. Failed answers are classed by `error`, and a successful answer whose
 * body can't be parsed counts as Transient. A large file goes through `begin`, whose session id is
 * the address that later PUTs use, then `send` for each chunk and `finish` for the stored file,
 * while `offset` asks where to go on. The last three read their answers through `progress`. The
 * folder and name lookups share `search`.
 */
#include "cloud/gdrive.hpp"

#include "util/ids.hpp"

namespace vedeve::cloud::gdrive {
namespace {

// Bounds the paging loop of `search`: 50 pages of 1000 give at most 50,000 records, and matches
// beyond that aren't returned.
constexpr int kMaxPages = 50;
// Drive sends only the fields a request names, so requests whose answer becomes a RemoteFile ask
// for these.
constexpr const char* kFileFields = "id,size,md5Checksum";
// Drive takes chunks in multiples of 256 KiB, except the last one; 8 MiB is 32 of them. Keep to a
// multiple when changing this.
constexpr std::uint64_t kSessionChunk = 8 * 1024 * 1024;

// The status query of a session: "bytes */{total}", no body.
http::Recipe status_query(const Session& session, std::uint64_t total) {
    // `once` stays unset, unlike in `send`: asking for the status changes nothing, so a repeat
    // does no harm.
    http::Recipe r;
    r.method = "PUT";
    r.url = session.id;
    r.headers.push_back({"Content-Range", "bytes */" + std::to_string(total)});
    r.headers.push_back({"Content-Length", "0"});
    return r;
}

}  // namespace

// `q` goes out as given, so callers put names and ids through `quote` first. A failure on a later
// page drops the pages already read: the caller gets the complete loop's result or an error.
Result<std::vector<json::Json>, CloudError> GoogleDrive::search(const std::string& q, const std::string& fields) const {
    std::vector<json::Json> out;
    std::optional<std::string> token;
    for (int read = 0; read < kMaxPages; ++read) {
        http::Recipe r;
        r.url = conn_.api_base + "/files";
        r.query = {{"q", q}, {"fields", "nextPageToken,files(" + fields + ")"}, {"pageSize", "1000"}, {"spaces", "drive"}};
        // The first request has no token; each later one carries the token of the page before it.
        if (token) r.query.emplace_back("pageToken", *token);
        auto answer = TRY(http::send(conn_, r));
        if (!http::success(answer)) return Err(error(answer));
        auto page = search_page(answer.body);
        if (!page) return Err(CloudError::transient());
        for (auto& f : page->files) out.push_back(std::move(f));
        if (!page->next) break;
        token = std::move(page->next);
    }
    return out;
}

// Fetches at most once and doesn't insist: the record may still come back without a hash, which
// callers must be ready for.
Result<RemoteFile, CloudError> GoogleDrive::with_checksum(RemoteFile file) const {
    if (file.hash) return file;
    http::Recipe r;
    // The id comes from the provider's answer: one encoded segment, so it can't name another path.
    r.url = conn_.api_base + "/files/" + path_segment(file.id);
    r.query = {{"fields", kFileFields}};
    auto answer = TRY(http::send(conn_, r));
    if (!http::success(answer)) return Err(error(answer));
    auto doc = parse_answer(answer.body);
    if (!doc) return Err(CloudError::transient());
    return gdrive::file(*doc);
}

// Sends one multipart/related body of two parts, the JSON metadata and then the raw bytes. The
// local hash isn't used here; comparing it is left to the caller.
Result<RemoteFile, CloudError> GoogleDrive::upload_small(const std::string& folder, const std::string& name,
                                                         std::shared_ptr<const std::string> content,
                                                         const std::string&) const {
    // A fresh random boundary per upload, because a delimiter line occurring inside the file's
    // bytes would end the part early.
    const std::string boundary = "vusk" + util::new_uuid_hex();
    const json::Json metadata{{"name", name}, {"parents", json::Json::array({folder})}};
    auto body = std::make_shared<std::string>();
    // The extra 512 bytes are for the boundaries, part headers and metadata; a longer name only
    // costs a reallocation.
    body->reserve(content->size() + 512);
    *body += "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + json::write(metadata) +
             "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\n\r\n";
    *body += *content;
    *body += "\r\n--" + boundary + "--\r\n";

    http::Recipe r;
    r.method = "POST";
    r.url = conn_.second_base + "/files";
    r.query = {{"uploadType", "multipart"}, {"fields", kFileFields}};
    r.body = http::Body::shared(std::move(body), "multipart/related; boundary=" + boundary);
    r.stall = conn_.upload_stall;
    // Drive allows several files of one name in a folder, so a repeated request could store the
    // content twice.
    r.once = true;
    auto answer = TRY(http::send(conn_, r));
    if (!http::success(answer)) return Err(error(answer));
    auto doc = parse_answer(answer.body);
    if (!doc) return Err(CloudError::transient());
    return with_checksum(TRY(gdrive::file(*doc)));
}

// Looks before it creates, since Drive would accept a second folder of the same name. When several
// match, the first hit is used.
Result<std::string, CloudError> GoogleDrive::ensure_folder(const std::string& parent, const std::string& name) const {
    const std::string q = "name = " + quote(name) + " and " + quote(parent) + " in parents and mimeType = '" +
                          kFolderType + "' and trashed = false";
    auto found = TRY(search(q, "id"));
    if (!found.empty() && found.front().is_object()) {
        auto id = found.front().find("id");
        if (id != found.front().end() && id->is_string()) return id->get<std::string>();
    }
    http::Recipe r;
    r.method = "POST";
    r.url = conn_.api_base + "/files";
    r.query = {{"fields", "id"}};
    r.body = http::Body::json(
        json::write(json::Json{{"name", name}, {"mimeType", kFolderType}, {"parents", json::Json::array({parent})}}));
    r.once = true;  // a second one would make a second folder of the same name
    auto answer = TRY(http::send(conn_, r));
    if (!http::success(answer)) return Err(error(answer));
    auto doc = parse_answer(answer.body);
    if (!doc) return Err(CloudError::transient());
    if (doc->is_object()) {
        auto id = doc->find("id");
        if (id != doc->end() && id->is_string()) return id->get<std::string>();
    }
    return Err(CloudError::refused("Google Drive returned no folder id"));
}

// Gives nothing when the name is free, `taken_name()` when the first match is a folder, else that
// file's record. The size plays no part in the choice.
Result<std::optional<RemoteFile>, CloudError> GoogleDrive::existing(const std::string& parent, const std::string& name,
                                                                    std::uint64_t) const {
    const std::string q = "name = " + quote(name) + " and " + quote(parent) + " in parents and trashed = false";
    // `mimeType` is asked for on top of the file fields because only it tells a folder from a
    // file.
    auto found = TRY(search(q, std::string(kFileFields) + ",mimeType"));
    if (found.empty()) return std::optional<RemoteFile>();
    const json::Json& first = found.front();
    if (first.is_object()) {
        auto type = first.find("mimeType");
        if (type != first.end() && type->is_string() && type->get<std::string>() == kFolderType)
            return std::optional<RemoteFile>(taken_name());
    }
    return std::optional<RemoteFile>(TRY(gdrive::file(first)));
}

Result<std::vector<Folder>, CloudError> GoogleDrive::list_folders(const std::string& parent) const {
    const std::string q = quote(parent) + " in parents and mimeType = '" + kFolderType + "' and trashed = false";
    auto found = TRY(search(q, "id,name"));
    auto out = folders_of(found);
    // The search asks for no order, so the list is sorted here.
    sort_folders(out);
    return out;
}

Result<Step, CloudError> GoogleDrive::progress(const http::Response& answer) const {
    switch (answer.status) {
        case 200:
        case 201: {
            auto doc = parse_answer(answer.body);
            if (!doc) return Err(CloudError::transient());
            return Step::done(TRY(with_checksum(TRY(gdrive::file(*doc)))));
        }
        // 308 means the upload is incomplete. With the first 8 MiB stored, Drive answers
        // "bytes=0-8388607", whose end is inclusive; with nothing stored it leaves the header out.
        case 308: return Step::held(held_by_range(answer.headers.get("Range")));
        // Taken out before the general error map so that the caller learns to start a new session.
        case 404:
        case 410: return Err(CloudError::session_gone());
        default: return Err(error(answer));
    }
}

// Sends only the metadata and the announced size; no file bytes travel yet. The session comes from
// the "Location" header, and the answer's body isn't read.
Result<Session, CloudError> GoogleDrive::begin(const std::string& folder, const std::string& name,
                                               std::uint64_t total) const {
    http::Recipe r;
    r.method = "POST";
    r.url = conn_.second_base + "/files";
    // `fields` is set here alone: the later PUTs go to the session address and add no query.
    r.query = {{"uploadType", "resumable"}, {"fields", kFileFields}};
    r.headers.push_back({"X-Upload-Content-Type", "application/octet-stream"});
    r.headers.push_back({"X-Upload-Content-Length", std::to_string(total)});
    r.body = http::Body::json(json::write(json::Json{{"name", name}, {"parents", json::Json::array({folder})}}));
    r.once = true;
    auto answer = TRY(http::send(conn_, r));
    if (!http::success(answer)) return Err(error(answer));
    // The session address receives the connection's token with every chunk: only an address on
    // the configured upload host is taken.
    auto location = answer.headers.get("Location");
    if (!location || !upload_address_ok(*location, conn_.second_base))
        return Err(CloudError::refused("Google Drive returned an unexpected upload address"));
    return Session{std::move(*location), {}, kSessionChunk};
}

Result<Step, CloudError> GoogleDrive::send(Session& session, std::uint64_t offset,
                                           std::shared_ptr<const std::string> chunk, std::uint64_t total) const {
    // Read before the chunk is moved into the body below, as the pointer is empty after that.
    const std::uint64_t length = chunk->size();
    // An empty chunk has no valid range: at offset 0 the end, 0 + 0 - 1, would wrap around. The
    // offset is handed back without a request.
    if (length == 0) return Step::held(offset);
    http::Recipe r;
    r.method = "PUT";
    r.url = session.id;
    // Both ends are inclusive: offset 8388608 with 8388608 bytes of 20000000 gives "bytes
    // 8388608-16777215/20000000".
    r.headers.push_back({"Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1) +
                                              "/" + std::to_string(total)});
    r.body = http::Body::shared(std::move(chunk), "");
    r.stall = conn_.upload_stall;
    // After a lost answer the bytes may or may not have been stored; `offset` finds out, rather
    // than a blind repeat.
    r.once = true;
    return progress(TRY(http::send(conn_, r)));
}

// Can also report the completed file, when the last chunk arrived but its answer was lost.
Result<Step, CloudError> GoogleDrive::offset(Session& session, std::uint64_t total) const {
    return progress(TRY(http::send(conn_, status_query(session, total))));
}

// Commits nothing: Drive completes the file itself with the last byte, so this asks for the status
// and expects the file in the answer. Folder, name and hash aren't needed, as `begin` already sent
// the first two.
Result<RemoteFile, CloudError> GoogleDrive::finish(const Session& session, const std::string&, const std::string&,
                                                   std::uint64_t total, const std::string&) const {
    Step step = TRY(progress(TRY(http::send(conn_, status_query(session, total)))));
    // Bytes are still missing; the error carries the held offset so that the caller can resume
    // from there.
    if (step.kind == Step::Kind::At) return Err(CloudError::offset_mismatch(step.at));
    return std::move(step.file);
}

}  // namespace vedeve::cloud::gdrive
