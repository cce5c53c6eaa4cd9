/*
 * Speaks Box's HTTP interface for uploads and folders, turning each answer's status into a value
 * or an error class. Small files go up in one multipart request; larger ones go through begin,
 * repeated send calls and finish, with offset rebuilding the state from Box's own list after an
 * interruption. The Session carries that state: send and offset maintain its part records, and
 * finish commits exactly those records, so it must follow them on the same Session. Metadata calls
 * use the connection's first base address, and uploads the second. Answers that should be JSON but
 * don't parse are mostly treated as passing failures.
 */
#include "cloud/boxcom.hpp"

#include "util/base64.hpp"
#include "util/digest.hpp"
#include "util/ids.hpp"

namespace vedeve::cloud::boxcom {
namespace {

// Bounds a folder listing at 50 requests of at most 1000 entries asked for, so an answer that
// keeps promising more can't hold the loop forever.
constexpr int kMaxPages = 50;
// A parts listing that keeps reporting more than it hands out ends here.
constexpr int kMaxPartPages = 1000;

// The session's address below the upload base; the id goes in as one encoded segment, so an odd
// id can't reach another path.
std::string session_url(const http::Conn& conn, const Session& session) {
    return conn.second_base + "/files/upload_sessions/" + path_segment(session.id);
}

// "sha={}": the standard Base64 of a SHA-1 digest.
std::string digest_header(std::string_view sha1) { return "sha=" + util::base64(sha1); }

// The raw bytes of lower-case or upper-case hex text (pairs that are not hex are dropped).
std::string unhex(std::string_view hex) {
    // Gives -1 for a character that is not hex, which the loop uses to drop the whole pair.
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    // Stops before an unpaired last character. "4a" becomes the one byte 4 * 16 + 10 = 74, and
    // "4a7" gives the same.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = value(hex[i]), lo = value(hex[i + 1]);
        if (hi >= 0 && lo >= 0) out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

// The shape shared by the small upload's attributes, folder creation and the name check. The
// parent is a Box folder id, not a path.
json::Json item(const std::string& name, const std::string& parent) {
    return json::Json{{"name", name}, {"parent", json::Json{{"id", parent}}}};
}

// The stored file of an upload or commit answer: the first of its "entries".
Result<RemoteFile, CloudError> first_entry(const http::Response& answer) {
    auto doc = parse_answer(answer.body);
    if (!doc) return Err(CloudError::transient());
    // The type and emptiness checks come before front(), which is undefined on an empty list; an
    // answer without an entry becomes a refusal.
    if (doc->is_object()) {
        auto entries = doc->find("entries");
        if (entries != doc->end() && entries->is_array() && !entries->empty()) return file(entries->front());
    }
    return Err(CloudError::refused("Box returned no file"));
}

}  // namespace

Result<RemoteFile, CloudError> BoxCom::upload_small(const std::string& folder, const std::string& name,
                                                    std::shared_ptr<const std::string> content,
                                                    const std::string& hash) const {
    // A fresh random boundary makes it practically impossible for the file's own bytes to contain
    // the delimiter and cut the part short.
    const std::string boundary = "vusk" + util::new_uuid_hex();
    auto body = std::make_shared<std::string>();
    // The extra 512 bytes leave room for the part headers, so appending the content rarely has to
    // move the buffer; a longer name only costs a reallocation.
    body->reserve(content->size() + 512);
    *body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"attributes\"\r\n\r\n" +
             json::write(item(name, folder)) + "\r\n";
    *body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
             header_safe_name(name) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    *body += *content;
    *body += "\r\n--" + boundary + "--\r\n";

    http::Recipe r;
    r.method = "POST";
    r.url = conn_.second_base + "/files/content?fields=id,size,sha1";
    // The hash is the file's SHA-1 as hex text, whatever the header's name suggests; finish
    // decodes the same kind of value to raw bytes.
    r.headers.push_back({"Content-MD5", hash});
    r.body = http::Body::shared(std::move(body), "multipart/form-data; boundary=" + boundary);
    r.stall = conn_.upload_stall;
    // Set on the requests that create or change something at Box, and left unset on those that
    // only read or check.
    r.once = true;
    auto answer = TRY(http::send(conn_, r));
    if (answer.status == 200 || answer.status == 201) return first_entry(answer);
    if (answer.status == 409) return Err(CloudError::refused("A file named " + name + " is already in that Box folder"));
    // The file changed between the check and the upload: send it again.
    if (answer.status == 412) return Err(CloudError::transient());
    return Err(CloudError::refused(http::describe(Provider::Box, answer)));
}

Result<RemoteFile, CloudError> BoxCom::file_by_id(const std::string& id) const {
    http::Recipe r;
    r.url = conn_.api_base + "/files/" + path_segment(id) + "?fields=id,size,sha1";
    auto answer = TRY(http::send(conn_, r));
    if (!http::success(answer)) return Err(CloudError::refused(http::describe(Provider::Box, answer)));
    auto doc = parse_answer(answer.body);
    if (!doc) return Err(CloudError::transient());
    return file(*doc);
}

// Creates the folder without looking first. When the name is taken, Box answers 409 and names the
// item in the way, whose id is returned, so repeating the call for an existing folder yields its
// id and costs one request.
Result<std::string, CloudError> BoxCom::ensure_folder(const std::string& parent, const std::string& name) const {
    http::Recipe r;
    r.method = "POST";
    r.url = conn_.api_base + "/folders?fields=id";
    r.body = http::Body::json(json::write(item(name, parent)));
    r.once = true;
    auto answer = TRY(http::send(conn_, r));
    // A body that doesn't parse becomes a JSON null, so the object check below and conflict_id see
    // a plain mismatch and the status still decides the error.
    const json::Json doc = parse_answer(answer.body).value_or(json::Json());
    if (http::success(answer)) {
        if (doc.is_object()) {
            auto id = doc.find("id");
            if (id != doc.end() && id->is_string()) return id->get<std::string>();
        }
        return Err(CloudError::refused("Box returned no folder id"));
    }
    if (answer.status == 409)
        if (auto id = conflict_id(doc)) return *id;
    return Err(CloudError::refused("Couldn't create the folder " + name + " in Box (" + std::to_string(answer.status) +
                                   ")"));
}

// Asks Box whether an upload of this name and size would be accepted, without sending content.
// Success means the name is free and gives none; a conflict is followed by a second request for
// the file's description.
Result<std::optional<RemoteFile>, CloudError> BoxCom::existing(const std::string& parent, const std::string& name,
                                                               std::uint64_t size) const {
    http::Recipe r;
    r.method = "OPTIONS";
    r.url = conn_.api_base + "/files/content";
    json::Json body = item(name, parent);
    body["size"] = size;
    r.body = http::Body::json(json::write(body));
    auto answer = TRY(http::send(conn_, r));
    if (http::success(answer)) return std::optional<RemoteFile>();
    if (answer.status == 409) {
        // A folder (or anything else but a file) holding the name never matches an upload.
        auto id = conflict_file_id(parse_answer(answer.body).value_or(json::Json()));
        // Returns a value and not none, because none would tell the caller that the name is free.
        if (!id) return std::optional<RemoteFile>(taken_name());
        return std::optional<RemoteFile>(TRY(file_by_id(*id)));
    }
    return Err(CloudError::refused(http::describe(Provider::Box, answer)));
}

Result<std::vector<Folder>, CloudError> BoxCom::list_folders(const std::string& parent) const {
    std::vector<Folder> out;
    std::uint64_t offset = 0;
    for (int read = 0; read < kMaxPages; ++read) {
        http::Recipe r;
        r.url = conn_.api_base + "/folders/" + path_segment(parent) +
                "/items?fields=id,name,type&limit=1000&offset=" + std::to_string(offset);
        auto answer = TRY(http::send(conn_, r));
        if (!http::success(answer)) return Err(CloudError::refused(http::describe(Provider::Box, answer)));
        auto page = items_page(answer.body);
        if (!page) return Err(CloudError::transient());
        for (auto& f : page->folders) out.push_back(std::move(f));
        // Counts entries of every type, since Box's offset does too. A page of 1000 items with 3
        // folders moves on by 1000; counting the folders would read the same items again.
        offset += page->entries;
        // Stops on an empty page even if the total claims more, as the offset would no longer
        // move. With a total of 1500 the second page brings the offset to 1500 and ends the walk.
        if (!page->object || page->entries == 0 || !page->total || *page->total <= offset) break;
    }
    sort_folders(out);
    return out;
}

Result<Session, CloudError> BoxCom::begin(const std::string& folder, const std::string& name,
                                          std::uint64_t total) const {
    http::Recipe r;
    r.method = "POST";
    r.url = conn_.second_base + "/files/upload_sessions";
    // The size declared here is the total that each part's Content-Range repeats, so both must
    // come from the same file length.
    r.body = http::Body::json(json::write(json::Json{{"folder_id", folder}, {"file_size", total}, {"file_name", name}}));
    r.once = true;
    auto answer = TRY(http::send(conn_, r));
    if (!http::success(answer)) return Err(CloudError::refused(http::describe(Provider::Box, answer)));
    return session_of(answer.body);
}

Result<Step, CloudError> BoxCom::send(Session& session, std::uint64_t offset, std::shared_ptr<const std::string> chunk,
                                      std::uint64_t total) const {
    const std::uint64_t length = chunk->size();
    // Without this an empty chunk would make the range end before it starts, and at offset 0 the
    // unsigned subtraction below would wrap.
    if (length == 0) return Step::held(offset);
    http::Recipe r;
    r.method = "PUT";
    r.url = session_url(conn_, session);
    // The range's end is inclusive: 100 bytes at offset 200 of 1000 give "bytes 200-299/1000".
    r.headers.push_back({"Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1) +
                                              "/" + std::to_string(total)});
    auto sha1 = util::Digest::sha1();
    // The digest must be taken before the chunk is moved into the body two steps further down,
    // where the pointer is given up.
    sha1.update(*chunk);
    r.headers.push_back({"Digest", digest_header(sha1.bytes())});
    r.body = http::Body::shared(std::move(chunk), "application/octet-stream");
    r.stall = conn_.upload_stall;
    r.once = true;
    auto answer = TRY(http::send(conn_, r));
    switch (answer.status) {
        case 200:
        case 201: {
            // Sending the same offset again replaces its record, so the commit doesn't list a part
            // twice. An answer without a usable record returns here and leaves the session's list
            // unchanged.
            replace_part(session.parts, TRY(part_record(answer.body)));
            return Step::held(offset + length);
        }
        case 404:
        case 410: return Err(CloudError::session_gone());
        case 409:
        // Box's view of the session differs from the caller's here, which offset can settle by
        // reading the parts Box holds.
        case 416: return Err(CloudError::offset_mismatch());
        case 412: return Err(CloudError::transient());
        default: return Err(CloudError::refused(http::describe(Provider::Box, answer)));
    }
}

// Relearns from Box which parts it holds and how far they reach. The list is collected apart and
// put into the session at the end, so a failure on a later page leaves the session's records as
// they were.
Result<Step, CloudError> BoxCom::offset(Session& session, std::uint64_t) const {
    std::vector<json::Json> parts;
    for (int read = 0; read < kMaxPartPages; ++read) {
        http::Recipe r;
        // This offset counts part records already read, not bytes of the file.
        r.url = session_url(conn_, session) + "/parts?offset=" + std::to_string(parts.size()) + "&limit=1000";
        auto answer = TRY(http::send(conn_, r));
        if (answer.status == 404) return Err(CloudError::session_gone());
        if (!http::success(answer)) return Err(CloudError::refused(http::describe(Provider::Box, answer)));
        auto page = parts_page(answer.body);
        if (!page) return Err(CloudError::transient());
        // A page that adds nothing ends the walk, whatever count the answer claims.
        if (page->entries.empty()) break;
        for (auto& e : page->entries) parts.push_back(std::move(e));
        if (!page->total || *page->total <= parts.size()) break;
    }
    // Parts after a gap are dropped, because the upload resumes at one position. Parts covering
    // bytes 0-99, 100-199 and 300-399 give 200, and the third has to be sent again.
    const std::uint64_t held = keep_contiguous(parts);
    session.parts = std::move(parts);
    return Step::held(held);
}

Result<RemoteFile, CloudError> BoxCom::finish(const Session& session, const std::string&, const std::string&,
                                              std::uint64_t, const std::string& hash) const {
    http::Recipe r;
    r.method = "POST";
    r.url = session_url(conn_, session) + "/commit?fields=id,size,sha1";
    // The caller's hash is hex text while the header wants Base64 of the raw digest, so it is
    // decoded first; encoding the hex characters themselves would give a different value.
    r.headers.push_back({"Digest", digest_header(unhex(hash))});
    json::Json parts = json::Json::array();
    // Works on a sorted copy, since the session is const here and its records stand in the order
    // they were put in.
    for (auto& p : by_offset(session.parts)) parts.push_back(std::move(p));
    r.body = http::Body::json(json::write(json::Json{{"parts", parts}}));
    r.once = true;
    auto answer = TRY(http::send(conn_, r));
    switch (answer.status) {
        case 200:
        case 201: return first_entry(answer);
        // Box has accepted the commit but is not done with it, so the caller gets a passing
        // failure with the wait Box asks for, if it names one.
        case 202: return Err(CloudError::transient(http::retry_after(answer.headers)));
        // These are reported as a disagreement about the parts and not as a final refusal, so the
        // caller can check the session with offset and commit again.
        case 400:
        case 412:
        case 416: return Err(CloudError::offset_mismatch());
        case 404:
        case 410: return Err(CloudError::session_gone());
        case 409: return Err(CloudError::refused("A file with this name is already in that Box folder"));
        default: return Err(CloudError::refused(http::describe(Provider::Box, answer)));
    }
}

}  // namespace vedeve::cloud::boxcom
