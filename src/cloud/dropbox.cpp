/*
 * Carries out the drive operations as Dropbox calls over two routes: rpc() posts JSON to the API
 * base, content_call() posts raw bytes to the content base with its arguments in a header. A small
 * file goes up in one request. A larger one runs through begin(), send() for each chunk and
 * finish(), with offset() asking Dropbox how much it holds when the caller has to resume. Session
 * id and offsets come in with each call. Folder creation, the name check and listing use rpc().
 */
#include "cloud/dropbox.hpp"

namespace vedeve::cloud::dropbox {
namespace {

// With kListLimit entries asked for per answer, a listing covers roughly 50 × 2000 = 100,000
// entries; what lies beyond is left out without an error.
constexpr int kMaxAnswers = 50;
constexpr int kListLimit = 2000;

}  // namespace

// An answer with an error status comes back as a response, not as an error, because callers give
// 409 a meaning of their own. Each caller has to check the status.
Result<http::Response, CloudError> Dropbox::rpc(const std::string& path, const json::Json& body, bool once) const {
    http::Recipe r;
    r.method = "POST";
    r.url = conn_.api_base + "/" + path;
    r.body = http::Body::json(json::write(body));
    r.once = once;
    return http::send(conn_, r);
}

Result<http::Response, CloudError> Dropbox::content_call(const std::string& path, const json::Json& arg,
                                                         std::shared_ptr<const std::string> bytes, bool upload) const {
    http::Recipe r;
    r.method = "POST";
    r.url = conn_.second_base + "/" + path;
    // The body is taken up by the file's bytes, so the arguments travel in this header, which has
    // to be plain ASCII even when a file name is not.
    r.headers.push_back({"Dropbox-API-Arg", ascii_arg(arg)});
    r.body = http::Body::shared(std::move(bytes), "application/octet-stream");
    r.once = true;
    // Calls that send no_bytes() pass false and keep the recipe's own limit.
    if (upload) r.stall = conn_.upload_stall;
    return http::send(conn_, r);
}

Result<RemoteFile, CloudError> Dropbox::upload_small(const std::string& folder, const std::string& name,
                                                     std::shared_ptr<const std::string> content,
                                                     const std::string&) const {
    auto answer = TRY(content_call("files/upload", commit(folder, name), std::move(content)));
    if (!http::success(answer)) return Err(error(answer));
    auto doc = parse_answer(answer.body);
    // A success whose body can't be parsed counts as transient, here as in finish() and
    // existing().
    if (!doc) return Err(CloudError::transient());
    return file(*doc);
}

Result<std::string, CloudError> Dropbox::ensure_folder(const std::string& parent, const std::string& name) const {
    const std::string path = child_path(parent, name);
    // With autorename off, a taken name is answered with 409 instead of a second folder under a
    // changed name.
    auto answer = TRY(rpc("files/create_folder_v2", json::Json{{"path", path}, {"autorename", false}}, true));
    if (http::success(answer)) {
        if (auto doc = parse_answer(answer.body)) {
            // Dropbox's own spelling of the path is preferred. Without it the requested path
            // serves as well, since Dropbox paths ignore letter case.
            const json::Json::json_pointer at("/metadata/path_display");
            if (doc->is_object() && doc->contains(at) && doc->at(at).is_string()) return doc->at(at).get<std::string>();
        }
        return path;
    }
    if (answer.status == 409) {
        auto doc = parse_answer(answer.body);
        if (doc && doc->is_object()) {
            auto summary = doc->find("error_summary");
            // The folder is there already: the path asked for, in the caller's letter case.
            if (summary != doc->end() && summary->is_string() &&
                summary->get<std::string>().starts_with("path/conflict/folder"))
                return path;
        }
        // Other conflicts end here, for instance when a file, not a folder, holds the name.
        return Err(CloudError::refused("Couldn't create the folder " + name + " in Dropbox"));
    }
    return Err(CloudError::refused(http::describe(Provider::Dropbox, answer)));
}

Result<std::optional<RemoteFile>, CloudError> Dropbox::existing(const std::string& parent, const std::string& name,
                                                                std::uint64_t) const {
    auto answer = TRY(rpc("files/get_metadata", json::Json{{"path", child_path(parent, name)}}));
    // Dropbox reports a path it can't find as 409, so this status means that the name is free.
    if (answer.status == 409) return std::optional<RemoteFile>();
    if (!http::success(answer)) return Err(CloudError::refused(http::describe(Provider::Dropbox, answer)));
    auto doc = parse_answer(answer.body);
    if (!doc) return Err(CloudError::transient());
    auto tag = doc->is_object() ? doc->find(".tag") : doc->end();
    if (doc->is_object() && tag != doc->end() && tag->is_string() && tag->get<std::string>() == "file")
        return std::optional<RemoteFile>(TRY(file(*doc)));
    // Something other than a file, such as a folder, holds the name.
    return std::optional<RemoteFile>(taken_name());
}

Result<std::vector<Folder>, CloudError> Dropbox::list_folders(const std::string& parent) const {
    std::vector<Folder> out;
    auto answer = TRY(rpc("files/list_folder", json::Json{{"path", parent}, {"limit", kListLimit}}));
    for (int read = 1;; ++read) {
        if (!http::success(answer)) return Err(CloudError::refused(http::describe(Provider::Dropbox, answer)));
        auto page = folder_page(answer.body);
        if (!page) return Err(CloudError::transient());
        for (auto& f : page->folders) out.push_back(std::move(f));
        // `read` counts the answers, the first included. With three pages, rounds 1 and 2 each
        // fetch the next one and round 3 stops for lack of a cursor. An error on a later page
        // discards the folders gathered so far.
        if (!page->cursor || read == kMaxAnswers) break;
        answer = TRY(rpc("files/list_folder/continue", json::Json{{"cursor", *page->cursor}}));
    }
    sort_folders(out);
    return out;
}

}  // namespace vedeve::cloud::dropbox

namespace vedeve::cloud::dropbox {
namespace {

// 32 MiB, or 33,554,432 bytes. The product is computed as int before it is widened, so a factor of
// 2048 in place of 32 would overflow.
constexpr std::uint64_t kSessionChunk = 32 * 1024 * 1024;

json::Json cursor(const Session& session, std::uint64_t offset) {
    return json::Json{{"session_id", session.id}, {"offset", offset}};
}

std::shared_ptr<const std::string> no_bytes() { return std::make_shared<const std::string>(); }

}  // namespace

// The destination and size are not used yet: Dropbox learns folder and name only in finish().
Result<Session, CloudError> Dropbox::begin(const std::string&, const std::string&, std::uint64_t) const {
    auto answer = TRY(content_call("files/upload_session/start", json::Json{{"close", false}}, no_bytes(), false));
    if (!http::success(answer)) return Err(error(answer));
    auto id = session_id(answer.body);
    if (!id) return Err(CloudError::refused("Dropbox returned no upload session"));
    return Session{std::move(*id), {}, kSessionChunk};
}

Result<Step, CloudError> Dropbox::send(Session& session, std::uint64_t offset, std::shared_ptr<const std::string> chunk,
                                       std::uint64_t) const {
    // Read before the call, because `chunk` is moved into it and is empty afterwards. A full chunk
    // sent at 33,554,432 gives 67,108,864 as the new offset.
    const std::uint64_t length = chunk->size();
    auto answer = TRY(content_call("files/upload_session/append_v2",
                                   json::Json{{"cursor", cursor(session, offset)}, {"close", false}}, std::move(chunk)));
    if (!http::success(answer)) return Err(error(answer));
    return Step::held(offset + length);
}

Result<Step, CloudError> Dropbox::offset(Session& session, std::uint64_t) const {
    // An empty append at 0 succeeds on an empty session; on any other Dropbox names the offset it
    // holds.
    auto answer = TRY(content_call("files/upload_session/append_v2",
                                   json::Json{{"cursor", cursor(session, 0)}, {"close", false}}, no_bytes(), false));
    if (http::success(answer)) return Step::held(0);
    CloudError e = error(answer);
    // Here the mismatch is the answer hoped for: if Dropbox holds 67,108,864 bytes, it rejects the
    // append at 0 and names that number. A mismatch without an offset stays an error.
    if (e.kind == CloudError::Kind::OffsetMismatch && e.offset) return Step::held(*e.offset);
    return Err(std::move(e));
}

Result<RemoteFile, CloudError> Dropbox::finish(const Session& session, const std::string& folder,
                                               const std::string& name, std::uint64_t total, const std::string&) const {
    // Sends no file bytes; the cursor stands at `total`, so send() must have delivered the whole
    // file before, or Dropbox rejects the offset.
    auto answer = TRY(content_call("files/upload_session/finish",
                                   json::Json{{"cursor", cursor(session, total)}, {"commit", commit(folder, name)}},
                                   no_bytes(), false));
    if (!http::success(answer)) return Err(error(answer));
    auto doc = parse_answer(answer.body);
    if (!doc) return Err(CloudError::transient());
    return file(*doc);
}

}  // namespace vedeve::cloud::dropbox
