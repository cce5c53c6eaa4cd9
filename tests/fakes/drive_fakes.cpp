/*
 * Answers Dropbox, Box and Google Drive HTTP calls from an in-memory drive, strictly enough that a
 * malformed client request gets an error reply. install_drive registers handlers for the provider
 * set in a shared DriveState, and each handler runs behind a bearer-token check. Handlers parse
 * the request, take the state's mutex, look up or add items and build that provider's own JSON.
 * Large uploads go through sessions, whose bytes collect in a temporary file until the finishing
 * call turns them into an ordinary item. Provider, body folder and OAuth state have to be set
 * before installation, because the routes are chosen from them. DriveFake and the install_*_drive
 * functions do that set-up.
 */
#include "fakes/drive_fakes.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <variant>

#include "util/base64.hpp"
#include "util/ids.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vedeve::fakes {
namespace {

using cloud::Provider;
using json::Json;

constexpr const char* kFolderType = "application/vnd.google-apps.folder";
// Block length for Dropbox's content hash in provider_hash. A different value would change the
// hash of every file longer than one block.
constexpr std::size_t kDropboxBlock = 4 * 1024 * 1024;

// Writes two lowercase digits per byte, high half first, so the byte 0xA7 becomes "a7". Lowercase
// matters because hashes are compared as plain strings.
std::string hex(const unsigned char* d, unsigned n) {
    static constexpr char k[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += k[d[i] >> 4];
        out += k[d[i] & 15];
    }
    return out;
}

// Gives lowercase hex by default. With `raw` it gives the digest bytes themselves, which the
// Dropbox block hash and the base64 Digest header are built from.
std::string digest(const EVP_MD* md, std::string_view bytes, bool raw = false) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, md, nullptr);
    return raw ? std::string(reinterpret_cast<char*>(d), n) : hex(d, n);
}

std::string lower(std::string_view s) { return util::lower(s); }

// ---- shared checks ----

bool token_ok(DriveState& s, const Request& r) {
    // A missing header and a scheme other than "Bearer " both count as no token. The prefix is 7
    // characters long, hence the substr(7) below.
    auto auth = r.header("Authorization");
    if (!auth || !auth->starts_with("Bearer ")) return false;
    const std::string token = auth->substr(7);
    {
        // The inner scope releases the drive's lock before the OAuth lock is taken, so the two are
        // never held together here and no lock order arises between them.
        std::lock_guard lk(s.mutex);
        if (s.tokens.count(token)) return true;
    }
    // Tokens listed in the drive itself work without any OAuth state; tokens from the OAuth fake
    // are consulted second.
    if (!s.oauth) return false;
    std::lock_guard lk(s.oauth->mutex);
    for (const auto& t : s.oauth->access_tokens)
        if (t == token) return true;
    return false;
}

// Each provider reports a rejected token in its own shape: Dropbox and Google in a JSON body, Box
// in a WWW-Authenticate header with an empty body. Google's case breaks out of the switch to the
// return below, so the function has a reply for every path.
Reply unauthorized(Provider p) {
    switch (p) {
        case Provider::Dropbox:
            return Reply::json(401, R"({"error_summary":"expired_access_token/","error":{".tag":"expired_access_token"}})");
        case Provider::Box: return Reply(401, "", "", {{"WWW-Authenticate", "Bearer realm=\"Service\", error=\"invalid_token\""}});
        case Provider::GoogleDrive: break;
    }
    return Reply::json(401, R"({"error":{"code":401,"message":"Invalid Credentials","errors":[{"reason":"authError"}]}})");
}

// A route body that first checks the bearer token.
Hook guarded(std::shared_ptr<DriveState> s, std::function<Reply(DriveState&, const Request&)> body) {
    // The lambda keeps its own shared_ptr, so the state lives as long as the service keeps the
    // hook. The token check runs before `body` and without the drive's lock, which the bodies take
    // themselves.
    return [s, body = std::move(body)](const Request& r) {
        if (!token_ok(*s, r)) return unauthorized(s->provider);
        return body(*s, r);
    };
}

// An upload route's body that counts the uploads under way and holds each for a while.
Hook counted(std::shared_ptr<DriveState> s, Hook body) {
    return [s, body = std::move(body)](const Request& r) {
        // Taking the value from the increment itself gives each upload its own count, which a
        // separate read afterwards would not do when uploads overlap.
        const int now = ++s->uploads_now;
        // Raises the recorded peak without a lock. A failed exchange reloads `most`, and the loop
        // ends once the exchange succeeds or another thread has stored a peak at least as high.
        // With three uploads overlapping, the peak ends at 3 or more whatever the order of the
        // threads.
        for (int most = s->most_uploads; now > most && !s->most_uploads.compare_exchange_weak(most, now);) {
        }
        // The wait comes while the upload is counted and before any lock is taken, so other
        // uploads can enter and overlap with this one.
        if (const int hold = s->upload_hold_ms; hold > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold));
        Reply out = body(r);
        --s->uploads_now;
        return out;
    };
}

// None stands for a body that strict parsing refuses. A value may still be any JSON type, so
// callers test is_object before they index it.
std::optional<Json> json_body(const Request& r) {
    auto parsed = json::parse_strict(r.body);
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
}

// The upload body: from memory, or from the file the route wrote it to (removed after reading).
std::string upload_body(const Request& r) {
    // Without a body file the bytes are already in memory. With one, the file can be read only
    // once, since it is removed below, so a handler must call this a single time and keep the
    // result.
    if (!r.body_file) return r.body;
    std::ifstream in(*r.body_file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::error_code ec;
    std::filesystem::remove(*r.body_file, ec);
    return ss.str();
}

// Returns the first value under `name`. A query that does not parse and a name that is absent look
// the same to the caller, which then picks a default or an error.
std::optional<std::string> query_value(const Request& r, const std::string& name) {
    auto pairs = form_pairs(r.query);
    if (!pairs) return std::nullopt;
    for (auto& [k, v] : *pairs)
        if (k == name) return v;
    return std::nullopt;
}

// Borrows the form parser by making the text the value of a one-pair form. Text which that parser
// refuses comes back unchanged.
std::string percent_decode(std::string_view s) {
    auto decoded = form_pairs("x=" + std::string(s));
    return decoded && !decoded->empty() ? (*decoded)[0].second : std::string(s);
}

// The parts of a multipart body with `boundary`, each as its header block and its content.
struct Part {
    std::string head;
    // A view into the body given to multipart(), so that string has to outlive the parts. Callers
    // keep it in a local variable for this reason.
    std::string_view content;
};
// Accepts just the exact framing: no preamble, CRLF line ends and nothing after the closing
// delimiter. With boundary "B", the body "--B\r\nH\r\n\r\nabc\r\n--B--\r\n" gives one part with
// head "H" and content "abc". A body cut short lacks the closing delimiter and gives none.
std::optional<std::vector<Part>> multipart(std::string_view body, const std::string& boundary) {
    const std::string first = "--" + boundary + "\r\n";
    const std::string delim = "\r\n--" + boundary;
    if (!body.starts_with(first)) return std::nullopt;
    std::vector<Part> parts;
    std::size_t at = first.size();
    for (;;) {
        auto head_end = body.find("\r\n\r\n", at);
        if (head_end == std::string_view::npos) return std::nullopt;
        // The delimiter includes the CRLF before the dashes, so that line end is not counted as
        // part of the content. The search starts after the blank line that ends the head.
        auto next = body.find(delim, head_end + 4);
        if (next == std::string_view::npos) return std::nullopt;
        parts.push_back(Part{std::string(body.substr(at, head_end - at)), body.substr(head_end + 4, next - head_end - 4)});
        at = next + delim.size();
        // After a delimiter either "--\r\n" ends the body or "\r\n" starts another part. Comparing
        // the whole remainder is what rejects trailing bytes.
        if (body.substr(at) == "--\r\n") return parts;
        if (body.substr(at, 2) != "\r\n") return std::nullopt;
        at += 2;
    }
}

// The boundary of a "multipart/…; boundary=vusk{32 hex}" content type; none for another form.
std::optional<std::string> vusk_boundary(const Request& r, std::string_view type) {
    auto ct = r.header("Content-Type");
    const std::string prefix = std::string(type) + "; boundary=";
    if (!ct || !ct->starts_with(prefix)) return std::nullopt;
    std::string b = ct->substr(prefix.size());
    // 36 is the four letters of the prefix plus 32 digits. The loop below admits lowercase hex
    // only.
    if (b.size() != 36 || !b.starts_with("vusk")) return std::nullopt;
    for (char c : b.substr(4))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    return b;
}

// A stored file of `bytes`, whose provider hash the caller computed outside the drive's lock.
DriveItem stored_file(DriveState& s, std::string id, std::string parent, std::string name, std::string_view bytes,
                      std::string hash) {
    // Takes no lock and does not add the item to the drive; the caller does both. Id and parent
    // are used as given, since each provider forms them differently.
    DriveItem f;
    f.id = std::move(id);
    f.parent = std::move(parent);
    f.name = std::move(name);
    f.size = bytes.size();
    f.hash = std::move(hash);
    if (s.keep_bytes) f.bytes = std::string(bytes);
    // Imitates a store that damages data: the lowest bit of the first byte is flipped, so 'a'
    // (0x61) is kept as 0x60. The hash is taken again from the damaged bytes, so it differs from
    // the hash of what the client sent while the size still agrees. An empty file has no byte to
    // flip and is stored as it is.
    if (s.corrupt_stores && !bytes.empty()) {
        std::string wrong(bytes);
        wrong[0] = static_cast<char>(wrong[0] ^ 1);
        f.hash = provider_hash(s.provider, wrong);
        if (s.keep_bytes) f.bytes = std::move(wrong);
    }
    return f;
}

// ---- Dropbox ----

Json dropbox_entry(const DriveItem& i) {
    // On Dropbox an item's id is its display path, so every path field here derives from it. Size
    // and hash appear for files alone.
    Json e = Json::object();
    e[".tag"] = i.folder ? "folder" : "file";
    e["name"] = i.name;
    e["path_lower"] = lower(i.id);
    e["path_display"] = i.id;
    e["id"] = "id:" + lower(i.id);
    if (!i.folder) {
        e["size"] = i.size;
        e["content_hash"] = i.hash;
    }
    return e;
}

// The error tag is "path" for every cause, so the summary string is what tells a conflict from a
// missing path.
Reply dropbox_409(const std::string& summary) {
    return Reply::json(409, json::write(Json{{"error_summary", summary}, {"error", {{".tag", "path"}}}}));
}

// The item at `path` (any letter case); the root is a folder with no item.
std::optional<DriveItem> dropbox_at(DriveState& s, const std::string& path) {
    // Compares lowercased ids, since Dropbox paths ignore case. The result is a copy, which stays
    // valid when the item list grows afterwards. The caller holds the drive's lock.
    for (const auto& i : s.items)
        if (lower(i.id) == lower(path)) return i;
    return std::nullopt;
}

std::pair<std::string, std::string> split_path(const std::string& path) {
    // "/a/b" splits into "/a" and "b", and "/b" into "" and "b"; the empty parent stands for the
    // root.
    auto slash = path.rfind('/');
    return {path.substr(0, slash), path.substr(slash + 1)};
}

Reply dropbox_create_folder(DriveState& s, const Request& r) {
    auto body = json_body(r);
    if (!body || !body->is_object() || !(*body)["path"].is_string()) return Reply::text(400, "bad arguments");
    const std::string path = (*body)["path"].get<std::string>();
    if (!path.starts_with("/") || path.ends_with("/")) return Reply::text(400, "malformed path");
    // The lock covers both the conflict check and the insertion, so two requests for one path
    // cannot both find it free.
    std::lock_guard lk(s.mutex);
    if (auto there = dropbox_at(s, path))
        return dropbox_409(std::string("path/conflict/") + (there->folder ? "folder/" : "file/") + "..");
    auto [parent, name] = split_path(path);
    std::string display = path;
    if (!parent.empty()) {
        auto p = dropbox_at(s, parent);
        if (!p || !p->folder) return dropbox_409("path/not_found/..");
        // The parent's stored spelling replaces the one in the request: "/docs/New" under a folder
        // stored as "/Docs" becomes "/Docs/New".
        display = p->id + "/" + name;
    }
    DriveItem f;
    f.id = display;
    f.parent = parent.empty() ? "" : dropbox_at(s, parent)->id;
    f.name = name;
    f.folder = true;
    s.items.push_back(f);
    return Reply::json(200, json::write(Json{{"metadata", dropbox_entry(f)}}));
}

Reply dropbox_get_metadata(DriveState& s, const Request& r) {
    auto body = json_body(r);
    if (!body || !body->is_object() || !(*body)["path"].is_string()) return Reply::text(400, "bad arguments");
    std::lock_guard lk(s.mutex);
    auto item = dropbox_at(s, (*body)["path"].get<std::string>());
    if (!item) return dropbox_409("path/not_found/..");
    return Reply::json(200, json::write(dropbox_entry(*item)));
}

// A listing answer from `offset` of the children of `folder`; the cursor names the next offset.
Reply dropbox_listing(DriveState& s, const std::string& folder, std::size_t offset, std::size_t limit) {
    // Pointers into the item list are fine here because the caller holds the lock and nothing is
    // added before the reply is written.
    std::vector<const DriveItem*> children;
    for (const auto& i : s.items)
        if (lower(i.parent) == lower(folder)) children.push_back(&i);
    // The smaller of the client's limit and the drive's own page size wins, which lets a small
    // page_size force paging. With five children, limit 100 and page_size 2, the offsets are 0, 2
    // and 4, and has_more is true, true and then false.
    const std::size_t page = std::min(limit, s.page_size);
    Json entries = Json::array();
    for (std::size_t k = offset; k < children.size() && k < offset + page; ++k) entries.push_back(dropbox_entry(*children[k]));
    const bool more = offset + page < children.size();
    // The cursor is itself JSON text holding the folder, the next offset and the original limit,
    // so the drive keeps nothing between pages. It is sent with the last page too, where has_more
    // is false.
    const std::string cursor = json::write(Json{{"folder", folder}, {"offset", offset + page}, {"limit", limit}});
    return Reply::json(200, json::write(Json{{"entries", entries}, {"cursor", cursor}, {"has_more", more}}));
}

Reply dropbox_list_folder(DriveState& s, const Request& r) {
    auto body = json_body(r);
    if (!body || !body->is_object() || !(*body)["path"].is_string() || !(*body)["limit"].is_number_unsigned())
        return Reply::text(400, "bad arguments");
    const std::string path = (*body)["path"].get<std::string>();
    std::lock_guard lk(s.mutex);
    // The empty path is the root, which has no item, so it skips the lookup. For other paths the
    // second lookup below succeeds because the lock has been held since the first.
    if (!path.empty()) {
        auto item = dropbox_at(s, path);
        if (!item || !item->folder) return dropbox_409("path/not_found/..");
    }
    return dropbox_listing(s, path.empty() ? "" : dropbox_at(s, path)->id, 0, (*body)["limit"].get<std::size_t>());
}

Reply dropbox_list_continue(DriveState& s, const Request& r) {
    auto body = json_body(r);
    if (!body || !body->is_object() || !(*body)["cursor"].is_string()) return Reply::text(400, "bad arguments");
    // Decodes the text that dropbox_listing wrote. A cursor that is not JSON gets the "reset"
    // answer, which tells a client to list again from the start.
    auto cursor = json::parse_strict((*body)["cursor"].get<std::string>());
    if (!cursor) return dropbox_409("reset/..");
    std::lock_guard lk(s.mutex);
    return dropbox_listing(s, (*cursor)["folder"].get<std::string>(), (*cursor)["offset"].get<std::size_t>(),
                           (*cursor)["limit"].get<std::size_t>());
}

// Stores `bytes` at the commit path `path`, or the 409 Dropbox gives. Under the lock.
Reply dropbox_store(DriveState& s, const std::string& path, std::string_view bytes, std::string hash) {
    // The conflict check precedes the parent check, and both precede building the item, so a
    // refused commit leaves the drive unchanged. Takes no lock, because both callers already hold
    // it.
    if (dropbox_at(s, path)) return dropbox_409("path/conflict/file/..");
    auto [parent, name] = split_path(path);
    std::string parent_id;
    if (!parent.empty()) {
        auto p = dropbox_at(s, parent);
        if (!p || !p->folder) return dropbox_409("path/not_found/..");
        parent_id = p->id;
    }
    DriveItem f = stored_file(s, parent_id + "/" + name, parent_id, name, bytes, std::move(hash));
    s.items.push_back(f);
    return Reply::json(200, json::write(dropbox_entry(f)));
}

Reply dropbox_upload(DriveState& s, const Request& r) {
    auto arg = r.header("Dropbox-API-Arg");
    if (!arg) return Reply::text(400, "Error in call to API function \"files/upload\": missing Dropbox-API-Arg");
    for (char c : *arg)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return Reply::text(400, "Error in call to API function \"files/upload\": header is not pure ASCII");
    auto commit = json::parse_strict(*arg);
    // Stays empty when the header is not a JSON object. The comparison below then fails first, so
    // `commit` is not dereferenced in that case.
    std::vector<std::string> keys;
    if (commit && commit->is_object())
        for (const auto& [k, v] : commit->items()) keys.push_back(k);
    // The commit must have exactly these four keys; an extra one is refused just like a missing
    // one.
    if (keys != std::vector<std::string>{"autorename", "mode", "mute", "path"} || !(*commit)["path"].is_string())
        return Reply::text(400, "Error in call to API function \"files/upload\": unexpected commit " + *arg);
    // Reading and hashing come before the lock, so parallel uploads do not wait for each other's
    // bodies.
    const std::string body = upload_body(r);
    const std::string hash = provider_hash(s.provider, body);
    std::lock_guard lk(s.mutex);
    return dropbox_store(s, (*commit)["path"].get<std::string>(), body, hash);
}

// ---- Box ----

Json box_entry(const DriveItem& i) {
    Json e = Json::object();
    e["type"] = i.folder ? "folder" : "file";
    e["id"] = i.id;
    e["name"] = i.name;
    if (!i.folder) {
        e["size"] = i.size;
        e["sha1"] = i.hash;
    }
    return e;
}

Reply box_error(int status, const std::string& code, Json context = nullptr) {
    Json e = {{"type", "error"}, {"status", status}, {"code", code}, {"message", "fake: " + code}};
    // The context is left out when null, so errors without details have no context_info key at
    // all. Name conflicts use it to carry the existing item.
    if (!context.is_null()) e["context_info"] = std::move(context);
    return Reply::json(status, json::write(e));
}

// A named item of `parent` for a request body {"name", "parent": {"id"}}; a reply when malformed.
std::optional<std::pair<std::string, std::string>> box_target(const Json& body) {
    // `body` is const, so a missing key cannot be created by indexing; each key is therefore
    // tested with contains first. The result is {parent id, name}, in that order.
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string() || !body.contains("parent") ||
        !body["parent"].is_object() || !body["parent"].contains("id") || !body["parent"]["id"].is_string())
        return std::nullopt;
    return std::pair{body["parent"]["id"].get<std::string>(), body["name"].get<std::string>()};
}

bool box_folder_exists(DriveState& s, const std::string& id) {
    // "0" is Box's root folder, which always exists and has no item in the list.
    if (id == "0") return true;
    for (const auto& i : s.items)
        if (i.id == id && i.folder) return true;
    return false;
}

Reply box_create_folder(DriveState& s, const Request& r) {
    auto body = json_body(r);
    auto target = body ? box_target(*body) : std::nullopt;
    if (!target) return box_error(400, "bad_request");
    std::lock_guard lk(s.mutex);
    if (!box_folder_exists(s, target->first)) return box_error(404, "not_found");
    // The conflict reply carries an array here, whereas the file calls below send a single object
    // under the same key. A client has to read both forms.
    if (auto there = s.find(target->first, target->second))
        return box_error(409, "item_name_in_use", {{"conflicts", Json::array({box_entry(*there)})}});
    DriveItem f;
    f.id = std::to_string(s.next_id++);
    f.parent = target->first;
    f.name = target->second;
    f.folder = true;
    s.items.push_back(f);
    return Reply::json(201, json::write(Json{{"type", "folder"}, {"id", f.id}}));
}

// Answers whether an upload would be accepted: same folder and name checks as box_upload, but
// nothing is reserved. A name that is free here can be taken by the time the upload arrives.
Reply box_preflight(DriveState& s, const Request& r) {
    auto body = json_body(r);
    auto target = body ? box_target(*body) : std::nullopt;
    if (!target || !(*body)["size"].is_number_unsigned()) return box_error(400, "bad_request");
    std::lock_guard lk(s.mutex);
    if (!box_folder_exists(s, target->first)) return box_error(404, "not_found");
    if (auto there = s.find(target->first, target->second))
        return box_error(409, "item_name_in_use", {{"conflicts", box_entry(*there)}});
    return Reply::json(200, R"({"upload_url":"https://upload.box.com/api/2.0/files/content","upload_token":null})");
}

Reply box_upload(DriveState& s, const Request& r) {
    auto boundary = vusk_boundary(r, "multipart/form-data");
    if (!boundary) return box_error(400, "bad_request");
    // `body` owns the bytes that the parts and `content` refer to, so it has to stay in scope to
    // the end.
    const std::string body = upload_body(r);
    auto parts = multipart(body, *boundary);
    // Exactly two parts are accepted, the attributes first, with heads matching character for
    // character.
    if (!parts || parts->size() != 2 || parts->at(0).head != "Content-Disposition: form-data; name=\"attributes\"")
        return box_error(400, "bad_request");
    const std::string file_head = parts->at(1).head;
    const std::string lead = "Content-Disposition: form-data; name=\"file\"; filename=\"";
    const std::string tail = "\"\r\nContent-Type: application/octet-stream";
    if (!file_head.starts_with(lead) || !file_head.ends_with(tail)) return box_error(400, "bad_request");
    // What remains between the fixed lead and tail is the file name as written in the part header.
    // It is kept as sent_name, without decoding, while the item's real name comes from the
    // attributes JSON.
    const std::string sent_name = file_head.substr(lead.size(), file_head.size() - lead.size() - tail.size());
    auto attributes = json::parse_strict(parts->at(0).content);
    auto target = attributes ? box_target(*attributes) : std::nullopt;
    if (!target) return box_error(400, "bad_request");
    const std::string_view content = parts->at(1).content;
    const std::string sha1 = digest(EVP_sha1(), content);
    // Box expects a hex SHA-1 in the header named Content-MD5. A missing header compares unequal
    // to the hash, so it is refused too.
    if (r.header("Content-MD5") != sha1) return box_error(400, "bad_digest");
    std::lock_guard lk(s.mutex);
    if (!box_folder_exists(s, target->first)) return box_error(404, "not_found");
    if (auto there = s.find(target->first, target->second))
        return box_error(409, "item_name_in_use", {{"conflicts", box_entry(*there)}});
    DriveItem f = stored_file(s, std::to_string(s.next_id++), target->first, target->second, content, sha1);
    f.sent_name = sent_name;
    s.items.push_back(f);
    return Reply::json(201, json::write(Json{{"total_count", 1}, {"entries", Json::array({box_entry(f)})}}));
}

// GET /2.0/folders/{id}/items and GET /2.0/files/{id}: the ids arrive percent-decoded here.
Reply box_by_path(DriveState& s, const Request& r) {
    if (r.method != "GET") return box_error(405, "method_not_allowed");
    const std::string folders = "/2.0/folders/", files = "/2.0/files/";
    std::lock_guard lk(s.mutex);
    if (r.path.starts_with(folders) && r.path.ends_with("/items")) {
        // Cuts the id out from between the prefix and "/items", which is 6 characters long:
        // "/2.0/folders/0/items" has 20 characters, and 20 - 13 - 6 leaves the one character "0".
        const std::string raw = r.path.substr(folders.size(), r.path.size() - folders.size() - 6);
        // The slash test is made before decoding, so an escaped slash stays part of the id while a
        // literal one means a deeper path.
        if (raw.find('/') != std::string::npos) return box_error(404, "not_found");
        const std::string id = percent_decode(raw);
        if (!box_folder_exists(s, id)) return box_error(404, "not_found");
        const std::size_t offset = std::stoull(query_value(r, "offset").value_or("0"));
        const std::size_t limit = std::stoull(query_value(r, "limit").value_or("100"));
        std::vector<const DriveItem*> children;
        for (const auto& i : s.items)
            if (i.parent == id) children.push_back(&i);
        Json entries = Json::array();
        // page_size can end the page before `limit` entries, yet the reply repeats the limit as
        // asked. A reader has to advance by the number of entries received and stop at
        // total_count.
        for (std::size_t k = offset; k < children.size() && k < offset + std::min(limit, s.page_size); ++k)
            entries.push_back(box_entry(*children[k]));
        return Reply::json(200, json::write(Json{{"total_count", children.size()},
                                                 {"entries", entries},
                                                 {"offset", offset},
                                                 {"limit", limit}}));
    }
    if (r.path.starts_with(files)) {
        const std::string raw = r.path.substr(files.size());
        if (raw.find('/') != std::string::npos) return box_error(404, "not_found");
        auto item = s.by_id(percent_decode(raw));
        if (!item || item->folder) return box_error(404, "not_found");
        return Reply::json(200, json::write(box_entry(*item)));
    }
    return box_error(404, "not_found");
}

// ---- Google Drive ----

// Reads the Drive query shapes the client sends, and nothing else.
class Query {
public:
    explicit Query(std::string_view q) : q_(q) {}
    // Moves past `w` only when the text has it at the current place; otherwise the position stays,
    // so the caller can try another word.
    bool word(std::string_view w) {
        if (!q_.substr(at_).starts_with(w)) return false;
        at_ += w.size();
        return true;
    }
    // Reads a quoted string and undoes its escapes: 'it\'s' yields it's. A backslash may precede
    // just a backslash or a quote. The position moves only at the closing quote, so a failed read
    // leaves it where it was.
    std::optional<std::string> literal() {
        if (at_ >= q_.size() || q_[at_] != '\'') return std::nullopt;
        std::string out;
        for (std::size_t i = at_ + 1; i < q_.size(); ++i) {
            if (q_[i] == '\\') {
                if (i + 1 >= q_.size() || (q_[i + 1] != '\\' && q_[i + 1] != '\'')) return std::nullopt;
                out += q_[++i];
            } else if (q_[i] == '\'') {
                at_ = i + 1;
                return out;
            } else {
                out += q_[i];
            }
        }
        return std::nullopt;
    }
    bool done() const { return at_ == q_.size(); }

private:
    // A view, so the query text must outlive the object. `at_` never passes its end, which keeps
    // the substr call in word() in range.
    std::string_view q_;
    std::size_t at_ = 0;
};

struct DriveFilter {
    std::optional<std::string> name;
    std::string parent;
    bool folders_only = false;
};

std::optional<DriveFilter> drive_filter(std::string_view text) {
    DriveFilter f;
    Query q(text);
    // The terms must come in one fixed order: optional name, parent, optional folder type, then
    // trashed. "name = 'a' and 'p1' in parents and trashed = false" gives name "a", parent "p1"
    // and folders_only false. Leaving out both the name and the folder type is refused.
    if (q.word("name = ")) {
        f.name = q.literal();
        if (!f.name || !q.word(" and ")) return std::nullopt;
    }
    auto parent = q.literal();
    if (!parent || !q.word(" in parents and ")) return std::nullopt;
    f.parent = *parent;
    if (q.word("mimeType = ")) {
        if (q.literal() != kFolderType || !q.word(" and ")) return std::nullopt;
        f.folders_only = true;
    } else if (!f.name) {
        return std::nullopt;  // a listing asks for folders
    }
    // done() rejects text after the last term, so an extra condition is an error and not silently
    // ignored.
    if (!q.word("trashed = false") || !q.done()) return std::nullopt;
    return f;
}

Json drive_entry(const DriveState& s, const DriveItem& i) {
    Json e = {{"id", i.id}, {"name", i.name}, {"mimeType", i.folder ? kFolderType : "application/octet-stream"}};
    if (!i.folder) {
        // Drive sends 64-bit numbers as JSON strings, so the size is text here, unlike in the
        // Dropbox and Box entries.
        e["size"] = std::to_string(i.size);
        // omit_md5 lets a test see how a client copes with a file that has no checksum.
        if (!s.omit_md5) e["md5Checksum"] = i.hash;
    }
    return e;
}

Reply drive_error(int status, const std::string& reason, const std::string& message) {
    return Reply::json(status, json::write(Json{
                                   {"error", {{"code", status}, {"message", message}, {"errors", Json::array({{{"reason", reason}}})}}}}));
}

Reply drive_search(DriveState& s, const Request& r) {
    auto q = query_value(r, "q");
    auto filter = q ? drive_filter(*q) : std::nullopt;
    // A query outside the accepted shapes gets 400, so a change in the client's wording shows up
    // as an error and not as an empty result.
    if (!filter || query_value(r, "spaces") != "drive") return drive_error(400, "invalid", "Invalid Value");
    const std::size_t page = std::min<std::size_t>(std::stoull(query_value(r, "pageSize").value_or("100")), s.page_size);
    // The page token is simply the next offset in decimal. With three hits and a page of 2, the
    // first reply carries token "2" and the second has no token, which marks the end.
    const std::size_t offset = std::stoull(query_value(r, "pageToken").value_or("0"));
    std::lock_guard lk(s.mutex);
    std::vector<const DriveItem*> hits;
    for (const auto& i : s.items)
        if (!i.trashed && i.parent == filter->parent && (!filter->name || i.name == *filter->name) &&
            (!filter->folders_only || i.folder))
            hits.push_back(&i);
    Json files = Json::array();
    for (std::size_t k = offset; k < hits.size() && k < offset + page; ++k) files.push_back(drive_entry(s, *hits[k]));
    Json out = {{"files", files}};
    if (offset + page < hits.size()) out["nextPageToken"] = std::to_string(offset + page);
    return Reply::json(200, json::write(out));
}

// Does not look for an existing item of the same name, since Drive allows duplicates. Two equal
// requests give two folders with different ids, and a search by name returns both.
Reply drive_create_folder(DriveState& s, const Request& r) {
    auto body = json_body(r);
    if (!body || !body->is_object() || !(*body)["name"].is_string() || (*body)["mimeType"] != kFolderType ||
        !(*body)["parents"].is_array() || (*body)["parents"].size() != 1 || !(*body)["parents"][0].is_string())
        return drive_error(400, "badRequest", "Bad Request");
    std::lock_guard lk(s.mutex);
    DriveItem f;
    f.id = "fld" + std::to_string(s.next_id++);
    f.parent = (*body)["parents"][0].get<std::string>();
    f.name = (*body)["name"].get<std::string>();
    f.folder = true;
    s.items.push_back(f);
    return Reply::json(200, json::write(Json{{"id", f.id}}));
}

Reply drive_upload(DriveState& s, const Request& r) {
    // Both upload types share this path. The session call is made before the lock is taken here
    // because drive_session_create locks the same mutex itself.
    if (query_value(r, "uploadType") == "resumable") return drive_session_create(s, r);
    if (query_value(r, "uploadType") != "multipart") return drive_error(400, "badRequest", "Bad Request");
    auto boundary = vusk_boundary(r, "multipart/related");
    if (!boundary) return drive_error(400, "badContent", "Bad content type");
    const std::string body = upload_body(r);
    auto parts = multipart(body, *boundary);
    if (!parts || parts->size() != 2 || parts->at(0).head != "Content-Type: application/json; charset=UTF-8" ||
        parts->at(1).head != "Content-Type: application/octet-stream")
        return drive_error(400, "badContent", "Bad multipart body");
    auto meta = json::parse_strict(parts->at(0).content);
    if (!meta || !meta->is_object() || !(*meta)["name"].is_string() || !(*meta)["parents"].is_array() ||
        (*meta)["parents"].size() != 1)
        return drive_error(400, "badRequest", "Bad metadata");
    // Hashed outside the lock, directly from the view into `body`.
    const std::string md5 = provider_hash(s.provider, parts->at(1).content);
    std::lock_guard lk(s.mutex);
    DriveItem f = stored_file(s, "file" + std::to_string(s.next_id++), (*meta)["parents"][0].get<std::string>(),
                              (*meta)["name"].get<std::string>(), parts->at(1).content, md5);
    s.items.push_back(f);
    Json out = drive_entry(s, f);
    // The answer to an upload holds just id, size and, unless omitted, md5Checksum.
    out.erase("name");
    out.erase("mimeType");
    return Reply::json(200, json::write(out));
}

// Serves as the fallback for paths with no route of their own, so it checks the method and prefix
// itself and answers 404 for everything else.
Reply drive_file(DriveState& s, const Request& r) {
    const std::string files = "/drive/v3/files/";
    if (r.method != "GET" || !r.path.starts_with(files)) return drive_error(404, "notFound", "Not Found");
    const std::string raw = r.path.substr(files.size());
    if (raw.find('/') != std::string::npos) return drive_error(404, "notFound", "Not Found");
    std::lock_guard lk(s.mutex);
    auto item = s.by_id(percent_decode(raw));
    if (!item) return drive_error(404, "notFound", "File not found: " + raw);
    Json out = drive_entry(s, *item);
    out.erase("name");
    out.erase("mimeType");
    return Reply::json(200, json::write(out));
}


// ---- upload sessions ----

// Writes `bytes` into the session's file at `offset`.
void write_at(const FakeSession& f, std::uint64_t offset, std::string_view bytes) {
    // Opened without O_TRUNC, so bytes written earlier stay and parts can arrive at any offset. An
    // empty write still creates the file, which open_session relies on.
    const int fd = ::open(f.file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("fake session file: " + f.file.string());
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pwrite may take fewer bytes than asked, so the loop carries on from `done` for both the
        // source and the file offset.
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::string read_held(const FakeSession& f, std::uint64_t length) {
    std::string out(length, '\0');
    std::ifstream in(f.file, std::ios::binary);
    in.read(out.data(), static_cast<std::streamsize>(length));
    // Cut to what was really read, then grown back to `length` below, so the result has the
    // requested size even when the file is shorter.
    out.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    out.resize(length, '\0');  // a seeded hole reads as zeros
    return out;
}

// A new session, under the lock.
FakeSession& open_session(DriveState& s, std::string prefix) {
    // A test can choose the next id through next_session_id. It is used once and cleared, after
    // which ids are the prefix and a running number again.
    std::string id = s.next_session_id ? *s.next_session_id : prefix + std::to_string(s.next_session++);
    s.next_session_id.reset();
    FakeSession f;
    f.id = id;
    std::filesystem::path dir = s.body_dir.empty() ? std::filesystem::temp_directory_path() : s.body_dir;
    std::filesystem::create_directories(dir);
    // The file gets a random name of its own, so a chosen session id need not be fit for a path.
    f.file = dir / ("session-" + util::random_hex(8));
    write_at(f, 0, "");
    // in_flight counts sessions opened and not yet completed; the highest value is recorded at
    // each opening, the only place where the count rises.
    s.most_in_flight = std::max(s.most_in_flight, ++s.in_flight);
    // The returned reference points at the entry in the map. Callers use it under the lock and
    // must drop it once the session is erased.
    return s.sessions[id] = std::move(f);
}

// Callers pass f.id, a string inside the entry erased here. `id` must therefore not be read after
// the erase, nor the caller's session reference once this returns. An unknown id changes nothing,
// so the count is not lowered twice.
void close_session(DriveState& s, const std::string& id) {
    auto it = s.sessions.find(id);
    if (it == s.sessions.end()) return;
    std::error_code ec;
    std::filesystem::remove(it->second.file, ec);
    s.sessions.erase(it);
    --s.in_flight;
}

// "bytes {first}-{last}/{total}" or, with `star`, "bytes */{total}".
struct ContentRange {
    bool star = false;
    // `last` is inclusive, as in HTTP: "bytes 0-9/20" covers ten bytes. In the star form `first`
    // and `last` stay 0 and mean nothing.
    std::uint64_t first = 0, last = 0, total = 0;
};
std::optional<ContentRange> content_range(const Request& r) {
    auto v = r.header("Content-Range");
    if (!v || !v->starts_with("bytes ")) return std::nullopt;
    ContentRange out;
    const std::string rest = v->substr(6);
    auto slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    // Accepts digits only. std::stoull alone would let through a sign, leading spaces or trailing
    // text.
    auto number = [](const std::string& t) -> std::optional<std::uint64_t> {
        if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        return std::stoull(t);
    };
    auto total = number(rest.substr(slash + 1));
    if (!total) return std::nullopt;
    out.total = *total;
    const std::string span = rest.substr(0, slash);
    if (span == "*") {
        out.star = true;
        return out;
    }
    auto dash = span.find('-');
    if (dash == std::string::npos) return std::nullopt;
    auto first = number(span.substr(0, dash)), last = number(span.substr(dash + 1));
    // Checks just that the span is not reversed; comparing it with the total or the body is left
    // to the callers.
    if (!first || !last || *last < *first) return std::nullopt;
    out.first = *first;
    out.last = *last;
    return out;
}

// Dropbox's argument header as JSON.
std::optional<Json> dropbox_arg(const Request& r) {
    auto arg = r.header("Dropbox-API-Arg");
    if (!arg) return std::nullopt;
    auto parsed = json::parse_strict(*arg);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(parsed).value();
}

Reply dropbox_session_error(const std::string& tag, std::optional<std::uint64_t> correct, bool lookup) {
    // Finish wraps the cursor error in lookup_failed while append reports it directly. For an
    // unknown session the summaries are "lookup_failed/not_found/.." and "not_found/..".
    Json inner = {{".tag", tag}};
    if (correct) inner["correct_offset"] = *correct;
    Json error = lookup ? Json{{".tag", "lookup_failed"}, {"lookup_failed", inner}} : inner;
    return Reply::json(409, json::write(Json{{"error_summary", (lookup ? "lookup_failed/" : "") + tag + "/.."},
                                             {"error", error}}));
}

// The session a Dropbox cursor names, or the error Dropbox gives.
std::variant<FakeSession*, Reply> dropbox_cursor(DriveState& s, Json arg, bool lookup) {
    // `arg` is the function's own copy, so indexing a missing key adds a null there and the type
    // checks below refuse it without touching the caller's JSON.
    Json cursor = arg["cursor"];
    if (!cursor.is_object() || !cursor["session_id"].is_string() || !cursor["offset"].is_number_unsigned())
        return Reply::text(400, "Error in call to API function: bad cursor");
    auto it = s.sessions.find(cursor["session_id"].get<std::string>());
    if (it == s.sessions.end()) return dropbox_session_error("not_found", std::nullopt, lookup);
    FakeSession& f = it->second;
    if (f.closed) return dropbox_session_error("closed", std::nullopt, lookup);
    // The offset must equal the bytes already held. The reply names the right offset so that a
    // client can resume, unless omit_correct_offset asks for that hint to be dropped.
    if (cursor["offset"].get<std::uint64_t>() != f.held)
        return dropbox_session_error("incorrect_offset", s.omit_correct_offset ? std::nullopt : std::optional(f.held),
                                     lookup);
    return &f;
}

// The session a cursor names with `body` appended (a torn body's prefix too: the next question
// shows what arrived), or the error Dropbox gives. Under the lock.
std::variant<FakeSession*, Reply> dropbox_append(DriveState& s, const Json& arg, const std::string& body, bool lookup) {
    auto at = dropbox_cursor(s, arg, lookup);
    if (auto* f = std::get_if<FakeSession*>(&at)) {
        // Written at the old end, and only then is `held` raised. With 10 bytes held, offset 10
        // and a 5-byte body leave 15; sending the same request again is refused with
        // correct_offset 15.
        write_at(**f, (*f)->held, body);
        (*f)->held += body.size();
    }
    return at;
}

Reply dropbox_session_start(DriveState& s, const Request& r) {
    auto arg = dropbox_arg(r);
    // `close` has to be present and false, since a missing key is null and not equal to false.
    if (!arg || (*arg)["close"] != false) return Reply::text(400, "Error in call to API function: bad argument");
    const std::string body = upload_body(r);
    std::lock_guard lk(s.mutex);
    FakeSession& f = open_session(s, "dbs-");
    write_at(f, 0, body);
    f.held = body.size();
    return Reply::json(200, json::write(Json{{"session_id", f.id}}));
}

Reply dropbox_session_append(DriveState& s, const Request& r) {
    auto arg = dropbox_arg(r);
    if (!arg || !(*arg)["close"].is_boolean()) return Reply::text(400, "Error in call to API function: bad argument");
    const std::string body = upload_body(r);
    std::lock_guard lk(s.mutex);
    auto at = dropbox_append(s, *arg, body, false);
    if (auto* reply = std::get_if<Reply>(&at)) return *reply;
    FakeSession& f = *std::get<FakeSession*>(at);
    // Set after the append, so the closing request's own bytes are still taken.
    f.closed = (*arg)["close"].get<bool>();
    return Reply::json(200, "null");
}

Reply dropbox_session_finish(DriveState& s, const Request& r) {
    auto arg = dropbox_arg(r);
    if (!arg || !arg->contains("commit") || !(*arg)["commit"].is_object() || !(*arg)["commit"]["path"].is_string())
        return Reply::text(400, "Error in call to API function: bad argument");
    const std::string body = upload_body(r);
    std::lock_guard lk(s.mutex);
    auto at = dropbox_append(s, *arg, body, true);
    if (auto* reply = std::get_if<Reply>(&at)) return *reply;
    FakeSession& f = *std::get<FakeSession*>(at);
    // The final body is already in the file at this point, so the hash and the stored item cover
    // the whole content.
    const std::string bytes = read_held(f, f.held);
    Reply stored = dropbox_store(s, (*arg)["commit"]["path"].get<std::string>(), bytes, provider_hash(s.provider, bytes));
    // The session ends only when the item was stored. After a conflict or a missing parent it
    // stays open with the final body counted in `held`, so a retry must name that new offset.
    if (stored.status == 200) close_session(s, f.id);
    return stored;
}

Reply box_session_create(DriveState& s, const Request& r) {
    auto body = json_body(r);
    if (!body || !body->is_object() || !(*body)["folder_id"].is_string() || !(*body)["file_name"].is_string() ||
        !(*body)["file_size"].is_number_unsigned())
        return box_error(400, "bad_request");
    const std::string folder = (*body)["folder_id"].get<std::string>(), name = (*body)["file_name"].get<std::string>();
    std::lock_guard lk(s.mutex);
    if (!box_folder_exists(s, folder)) return box_error(404, "not_found");
    // Checked when the session opens and again in box_commit, because another upload can take the
    // name in between.
    if (auto there = s.find(folder, name)) return box_error(409, "item_name_in_use", {{"conflicts", box_entry(*there)}});
    FakeSession& f = open_session(s, "BX");
    f.parent = folder;
    f.name = name;
    f.total = (*body)["file_size"].get<std::uint64_t>();
    // box_part_size is JSON so that a test can announce an odd value or, with null, none at all. A
    // value that is not a positive integer is still sent to the client but stored as 0, and
    // box_part then refuses every part.
    const bool usable = s.box_part_size.is_number_integer() && s.box_part_size.get<std::int64_t>() > 0;
    f.part_size = usable ? s.box_part_size.get<std::uint64_t>() : 0;
    Json out = {{"id", f.id}, {"type", "upload_session"}, {"num_parts_processed", 0}};
    if (!s.box_part_size.is_null()) out["part_size"] = s.box_part_size;
    // Rounds up: 20 bytes in parts of 8 give (20 + 7) / 8 = 3.
    if (f.part_size > 0) out["total_parts"] = (f.total + f.part_size - 1) / f.part_size;
    return Reply::json(201, json::write(out));
}

// The form Box wants in its Digest header: base64 of the raw SHA-1 bytes, not of their hex text.
std::string base64_sha1(std::string_view bytes) { return "sha=" + util::base64(digest(EVP_sha1(), bytes, true)); }

Reply box_part(const Request& r, FakeSession& f) {
    // Read before any check, so the body's temporary file is removed even when the part is
    // refused.
    const std::string body = upload_body(r);
    auto range = content_range(r);
    if (!range || range->star || range->total != f.total || range->last >= f.total)
        return box_error(416, "requested_range_not_satisfiable");
    if (r.header("Digest") != base64_sha1(body)) return box_error(412, "sha1_mismatch");
    const std::uint64_t length = range->last - range->first + 1;
    const bool last_part = range->last + 1 == f.total;
    // Parts start at multiples of the part size and all but the last are full. For 20 bytes in
    // parts of 8 that means 0-7, 8-15 and 16-19, the last with 4 bytes.
    if (length != body.size() || f.part_size == 0 || range->first % f.part_size != 0 ||
        (!last_part && length != f.part_size) || (last_part && length > f.part_size))
        return box_error(416, "range_mismatch");
    // Two spans overlap when each starts before the other ends. The same offset is exempt, so a
    // part sent again replaces the earlier one and gets a new part_id.
    for (const auto& [at, part] : f.parts)
        if (at != range->first && at < range->first + length && range->first < at + part["size"].get<std::uint64_t>())
            return box_error(409, "range_overlaps_existing_part");
    write_at(f, range->first, body);
    Json part = {{"part_id", util::random_hex(4)},
                 {"offset", range->first},
                 {"size", length},
                 {"sha1", digest(EVP_sha1(), body)}};
    f.parts[range->first] = part;
    return Reply::json(200, json::write(Json{{"part", part}}));
}

Reply box_parts(DriveState& s, const Request& r, FakeSession& f) {
    const std::size_t offset = std::stoull(query_value(r, "offset").value_or("0"));
    const std::size_t limit = std::stoull(query_value(r, "limit").value_or("100"));
    Json entries = Json::array();
    std::size_t k = 0;
    for (const auto& [at, part] : f.parts) {
        // `k` is the part's position in offset order, not its byte offset, and is what the paging
        // parameters count.
        if (k >= offset && k < offset + std::min(limit, s.page_size)) entries.push_back(part);
        ++k;
    }
    return Reply::json(200, json::write(Json{{"entries", entries},
                                             {"total_count", f.parts.size() + s.box_count_extra},
                                             {"offset", offset},
                                             {"limit", limit}}));
}

Reply box_commit(DriveState& s, const Request& r, FakeSession& f) {
    auto body = json_body(r);
    if (!body || !body->is_object() || !(*body)["parts"].is_array()) return box_error(400, "bad_request");
    Json expected = Json::array();
    std::uint64_t end = 0;
    // Walks the parts in offset order and requires each to begin where the one before ended. Parts
    // at 0 and 16 of 8 bytes each fail at the second, since 16 is not 8.
    for (const auto& [at, part] : f.parts) {
        if (at != end) return box_error(400, "missing_parts");
        end += part["size"].get<std::uint64_t>();
        expected.push_back(part);
    }
    // The client must send back the part objects as they were given, part_id included and in
    // offset order. The total is compared as well, which catches a missing tail that the walk
    // above cannot see.
    if (end != f.total || (*body)["parts"] != expected) return box_error(400, "parts_mismatch");
    const std::string bytes = read_held(f, f.total);
    if (r.header("Digest") != base64_sha1(bytes)) return box_error(412, "sha1_mismatch");
    if (auto there = s.find(f.parent, f.name)) return box_error(409, "item_name_in_use", {{"conflicts", box_entry(*there)}});
    // A separate item is built before the session is closed, because `f` is gone after
    // close_session and the reply still needs the entry.
    DriveItem item = stored_file(s, std::to_string(s.next_id++), f.parent, f.name, bytes, digest(EVP_sha1(), bytes));
    s.items.push_back(item);
    close_session(s, f.id);
    return Reply::json(201, json::write(Json{{"total_count", 1}, {"entries", Json::array({box_entry(item)})}}));
}

// PUT, GET ".../parts" and POST ".../commit" below "/api/2.0/files/upload_sessions/"; the session
// id arrives as one encoded segment.
Reply box_session_path(DriveState& s, const Request& r) {
    const std::string base = "/api/2.0/files/upload_sessions/";
    // "BX1/parts" below the base splits into the id "BX1" and the action "parts"; without a slash
    // the action is empty, which is the form for a part upload. Relies on the path beginning with
    // `base`.
    std::string rest = r.path.substr(base.size());
    std::string action;
    if (auto slash = rest.find('/'); slash != std::string::npos) {
        action = rest.substr(slash + 1);
        rest = rest.substr(0, slash);
    }
    // Held for the whole call, so the part, list and commit handlers work on the session without
    // locking.
    std::lock_guard lk(s.mutex);
    auto it = s.sessions.find(percent_decode(rest));
    if (it == s.sessions.end()) {
        // The content is not needed, but reading it removes the file the route may have written.
        if (r.method == "PUT") upload_body(r);
        return box_error(404, "not_found");
    }
    if (r.method == "PUT" && action.empty()) return box_part(r, it->second);
    if (r.method == "GET" && action == "parts") return box_parts(s, r, it->second);
    if (r.method == "POST" && action == "commit") return box_commit(s, r, it->second);
    return box_error(405, "method_not_allowed");
}

Json drive_file_answer(const DriveState& s, const DriveItem& item) {
    Json out = drive_entry(s, item);
    out.erase("name");
    out.erase("mimeType");
    return out;
}

// PUT "/upload/drive/v3/files?upload_id=…": a chunk, or the status query "bytes */{total}".
Reply drive_session_put(DriveState& s, const Request& r) {
    // Taken in first, so that its file is removed whichever way the request ends.
    const std::string body = upload_body(r);
    auto id = query_value(r, "upload_id");
    std::lock_guard lk(s.mutex);
    auto it = id ? s.sessions.find(*id) : s.sessions.end();
    if (it == s.sessions.end()) return drive_error(404, "notFound", "Upload session not found");
    FakeSession& f = it->second;
    auto range = content_range(r);
    if (!range || range->total != f.total) return drive_error(400, "badContent", "Bad Content-Range");
    // Reports where the upload stands: 200 with the file once it is complete, otherwise 308 with
    // the bytes held. The Range end is inclusive, so 6 held bytes read "bytes=0-5"; with nothing
    // held the header is left out, as no range can express that.
    auto progress = [&]() {
        if (f.done_id) {
            auto item = s.by_id(*f.done_id);
            return Reply::json(200, json::write(drive_file_answer(s, *item)));
        }
        Reply held(308);
        if (f.held > 0) held.headers.push_back({"Range", "bytes=0-" + std::to_string(f.held - 1)});
        return held;
    };
    // A chunk at the wrong offset is not an error: its bytes are dropped and the client learns
    // from the answer where to go on. A finished session answers with the same file each time, so
    // a repeated last chunk adds no second item.
    if (range->star || f.done_id || range->first != f.held) return progress();
    // A length mismatch is an error only for a body that arrived whole. A connection broken
    // partway gives a shorter body, which is kept so that the upload can resume.
    if (range->last - range->first + 1 != body.size() && r.body_complete)
        return drive_error(400, "badContent", "Body does not match Content-Range");
    // What arrived is held, even a torn body's prefix: the next status query shows it.
    write_at(f, f.held, body);
    f.held += body.size();
    // For a total of 10, "bytes 0-5/10" leaves 6 held and answers 308, and "bytes 6-9/10" then
    // reaches the total and stores the file.
    if (f.held == f.total) {
        const std::string bytes = read_held(f, f.held);
        DriveItem item = stored_file(s, "file" + std::to_string(s.next_id++), f.parent, f.name, bytes,
                                     provider_hash(s.provider, bytes));
        s.items.push_back(item);
        // The session stays in the map with the id of its file, so later status queries can still
        // be answered. That is why close_session is not used and the file and in_flight are
        // handled here.
        f.done_id = item.id;
        std::error_code ec;
        std::filesystem::remove(f.file, ec);
        --s.in_flight;
    }
    return progress();
}

}  // namespace

Reply drive_session_create(DriveState& s, const Request& r) {
    // The metadata is the whole body here. Size and type of the coming content arrive in headers,
    // and the size is tested for digits before stoull reads it.
    auto meta = json::parse_strict(upload_body(r));
    auto length = r.header("X-Upload-Content-Length");
    if (!meta || !meta->is_object() || !(*meta)["name"].is_string() || !(*meta)["parents"].is_array() ||
        (*meta)["parents"].size() != 1 || !(*meta)["parents"][0].is_string() || !length ||
        length->find_first_not_of("0123456789") != std::string::npos || length->empty() ||
        r.header("X-Upload-Content-Type") != "application/octet-stream")
        return drive_error(400, "badRequest", "Bad resumable request");
    std::lock_guard lk(s.mutex);
    FakeSession& f = open_session(s, "up");
    f.parent = (*meta)["parents"][0].get<std::string>();
    f.name = (*meta)["name"].get<std::string>();
    f.total = std::stoull(*length);
    // The client sends its chunks to this address. It is built from the request's own Host header
    // so that it leads back to the same service, unless a test sets drive_location.
    std::string location = s.drive_location.value_or("http://" + r.header("Host").value_or("127.0.0.1") +
                                                     "/upload/drive/v3/files?uploadType=resumable&upload_id=" + f.id);
    return Reply(200, "", "", {{"Location", location}});
}

// Pretends that `n` more bytes have arrived without sending them. Growing the file leaves a gap
// that reads as zeros, so large sessions can be set up cheaply. An unknown session id throws from
// at().
void DriveState::hold(const std::string& session, std::uint64_t n) {
    std::lock_guard lk(mutex);
    FakeSession& f = sessions.at(session);
    std::filesystem::resize_file(f.file, f.held + n);
    f.held += n;
}

std::string DriveState::session_hash(const std::string& session) {
    std::lock_guard lk(mutex);
    const FakeSession& f = sessions.at(session);
    std::uint64_t end = f.held;
    // Box parts may arrive out of order, so only the run without gaps from the start counts. Parts
    // of 8 bytes at 0 and 16 give the hash of the first 8.
    if (provider == Provider::Box) {
        end = 0;
        for (const auto& [at, part] : f.parts)
            if (at == end) end += part["size"].get<std::uint64_t>();
    }
    return provider_hash(provider, read_held(f, end));
}

void install_sessions(FakeService& service, std::shared_ptr<DriveState> state) {
    auto route = [&](const char* method, const char* path, Reply (*body)(DriveState&, const Request&), bool upload) {
        // Counting wraps the token check, so an upload with a bad token is also counted and held.
        // The body folder is read at this moment; setting it later has no effect on the routes.
        service.set_hook(method, path, upload ? counted(state, guarded(state, body)) : guarded(state, body));
        if (upload && !state->body_dir.empty()) service.set_body_dir(method, path, state->body_dir);
    };
    switch (state->provider) {
        case Provider::Dropbox:
            route("POST", "/2/files/upload_session/start", dropbox_session_start, true);
            route("POST", "/2/files/upload_session/append_v2", dropbox_session_append, true);
            route("POST", "/2/files/upload_session/finish", dropbox_session_finish, true);
            break;
        case Provider::Box:
            route("POST", "/api/2.0/files/upload_sessions", box_session_create, false);
            // Only PUT carries file content, so it alone is counted and given a body folder. All
            // three methods reach one handler, which sorts them out after finding the session.
            route("PUT", "/api/2.0/files/upload_sessions/*", box_session_path, true);
            route("GET", "/api/2.0/files/upload_sessions/*", box_session_path, false);
            route("POST", "/api/2.0/files/upload_sessions/*", box_session_path, false);
            break;
        case Provider::GoogleDrive:
            route("PUT", "/upload/drive/v3/files", drive_session_put, true);
            break;
    }
}

namespace {
}  // namespace

// Box uses SHA-1 and Drive MD5 over the whole content. Takes no lock, so it can run before or
// under the drive's.
std::string provider_hash(Provider provider, std::string_view bytes) {
    switch (provider) {
        case Provider::Box: return digest(EVP_sha1(), bytes);
        case Provider::GoogleDrive: return digest(EVP_md5(), bytes);
        case Provider::Dropbox: break;
    }
    // Dropbox hashes each block, joins the raw digests and hashes the result. 5 MiB make two
    // blocks of 4 and 1 MiB, so 64 bytes go into the last step. Empty content has no blocks and
    // gives the hash of nothing.
    std::string blocks;
    for (std::size_t at = 0; at < bytes.size(); at += kDropboxBlock)
        blocks += digest(EVP_sha256(), bytes.substr(at, kDropboxBlock), true);
    return digest(EVP_sha256(), blocks);
}

std::string DriveState::add_folder(const std::string& parent, const std::string& name) {
    std::lock_guard lk(mutex);
    DriveItem f;
    f.parent = parent;
    f.name = name;
    f.folder = true;
    // On Dropbox the id is the path, so `parent` has to be the parent's own id, or empty for the
    // root. The other providers number their items.
    f.id = provider == Provider::Dropbox ? parent + "/" + name : std::to_string(next_id++);
    items.push_back(f);
    return f.id;
}

std::string DriveState::add_file(const std::string& parent, const std::string& name, const std::string& bytes) {
    std::lock_guard lk(mutex);
    const std::string id = provider == Provider::Dropbox ? parent + "/" + name : std::to_string(next_id++);
    // Goes through stored_file like a real upload, so keep_bytes and corrupt_stores apply to
    // seeded files too.
    items.push_back(stored_file(*this, id, parent, name, bytes, provider_hash(provider, bytes)));
    return id;
}

// Takes no lock, so the caller has to hold it. Names ignore case on Dropbox and match exactly
// elsewhere. The result is a copy, so changing it does not change the drive.
std::optional<DriveItem> DriveState::find(const std::string& parent, const std::string& name) {
    for (const auto& i : items) {
        if (i.trashed) continue;
        if (provider == Provider::Dropbox ? lower(i.parent) == lower(parent) && lower(i.name) == lower(name)
                                          : i.parent == parent && i.name == name)
            return i;
    }
    return std::nullopt;
}

// Unlike find, this also returns trashed items. The caller holds the lock.
std::optional<DriveItem> DriveState::by_id(const std::string& id) {
    for (const auto& i : items)
        if (i.id == id) return i;
    return std::nullopt;
}

void install_drive(FakeService& service, std::shared_ptr<DriveState> state) {
    auto route = [&](const char* method, const char* path, Reply (*body)(DriveState&, const Request&), bool upload) {
        service.set_hook(method, path, upload ? counted(state, guarded(state, body)) : guarded(state, body));
        if (upload && !state->body_dir.empty()) service.set_body_dir(method, path, state->body_dir);
    };
    install_sessions(service, state);
    switch (state->provider) {
        case Provider::Dropbox:
            route("POST", "/2/files/create_folder_v2", dropbox_create_folder, false);
            route("POST", "/2/files/get_metadata", dropbox_get_metadata, false);
            route("POST", "/2/files/list_folder", dropbox_list_folder, false);
            route("POST", "/2/files/list_folder/continue", dropbox_list_continue, false);
            route("POST", "/2/files/upload", dropbox_upload, true);
            break;
        case Provider::Box:
            route("POST", "/2.0/folders", box_create_folder, false);
            route("OPTIONS", "/2.0/files/content", box_preflight, false);
            route("POST", "/api/2.0/files/content", box_upload, true);
            // Box and Drive have ids inside the path, so these requests are served by the hook for
            // paths without a route, still behind the token check.
            service.set_unrouted_hook(guarded(state, box_by_path));
            break;
        case Provider::GoogleDrive:
            route("GET", "/drive/v3/files", drive_search, false);
            route("POST", "/drive/v3/files", drive_create_folder, false);
            route("POST", "/upload/drive/v3/files", drive_upload, true);
            service.set_unrouted_hook(guarded(state, drive_file));
            break;
    }
}

namespace {

// A drive for a script: uploads are hashed and discarded, their bodies passing through files in a
// folder of the process's own that nothing removes but the uploads themselves.
void install_module(FakeService& service, Provider provider) {
    auto state = std::make_shared<DriveState>();
    state->provider = provider;
    // Contents are dropped once hashed, so memory does not grow with what a script uploads.
    state->keep_bytes = false;
    std::string folder = (std::filesystem::temp_directory_path() / "vedeve-drive-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string must be writable. If it fails, body_dir
    // stays empty and the routes are installed without a body folder.
    if (::mkdtemp(folder.data())) state->body_dir = folder;
    // OAuth state goes in before install_drive, which takes over this function's pointer to the
    // state.
    state->oauth = install_oauth(service, provider);
    install_drive(service, std::move(state));
}

}  // namespace

void install_dropbox_drive(FakeService& service) { install_module(service, Provider::Dropbox); }
void install_box_drive(FakeService& service) { install_module(service, Provider::Box); }
void install_gdrive_drive(FakeService& service) { install_module(service, Provider::GoogleDrive); }

DriveFake::DriveFake(Provider provider) {
    Options options;
    // Box answers OPTIONS with a body, which cpp-httplib does not hand to a route.
    if (provider == Provider::Box) options.listener = Listener::Raw;
    service_ = FakeService::start(options);
    state_ = std::make_shared<DriveState>();
    state_->provider = provider;
    // Set before install_drive, which reads it while registering the upload routes.
    state_->body_dir = dir_ / "bodies";
    state_->oauth = install_oauth(*service_, provider);
    install_drive(*service_, state_);
}

std::string DriveFake::issue_refresh_token() {
    // The refresh tokens belong to the OAuth fake, so its own mutex guards them and not the
    // drive's.
    std::lock_guard lk(state_->oauth->mutex);
    const std::string token = "rt-" + util::random_hex(12);
    state_->oauth->refresh_tokens.insert(token);
    return token;
}

std::vector<Request> DriveFake::drive_requests() const {
    std::vector<Request> out;
    // Leaves out token exchanges and paths starting with "/__", so a test can compare the rest
    // with the drive calls it expects.
    for (auto& r : service_->log())
        if (r.path != token_path(state_->provider) && !r.path.starts_with("/__")) out.push_back(std::move(r));
    return out;
}

}  // namespace vedeve::fakes
