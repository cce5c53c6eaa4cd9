/*
 * Turns the answers of Dropbox, Box and Google Drive into plain values and errors, and builds
 * texts that go into requests. A body goes through parse_answer and then through small member
 * readers that give none both for a missing key and for a wrong type, so the provider functions
 * decide what an absence means. List pages give none for a body that is not JSON, Box's session
 * and part readers call it transient, and the error_of functions go on with an empty object. The
 * functions keep no state between calls.
 */
#include "cloud/answers.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "util/text.hpp"
#include "util/url.hpp"

namespace vedeve::cloud {
namespace {

// describe_text counts code points after dropping control characters, so the kept text can take up
// to four times as many bytes.
constexpr std::size_t kMessageChars = 160;
constexpr std::size_t kSummaryChars = 120;

// One code point of UTF-8 text at `at` and its length in bytes. A byte that starts no valid
// sequence is returned as itself with `valid` false.
struct CodePoint {
    char32_t value;
    // At least 1 even for broken text, so a loop that adds it to its position moves on.
    std::size_t length;
    bool valid;
};

// `at` must lie inside `s`. On a bad sequence just the first byte is consumed, so decoding picks
// up again at the byte after it.
CodePoint code_point_at(std::string_view s, std::size_t at) {
    const auto b0 = static_cast<unsigned char>(s[at]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t n = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
    if (n == 0 || at + n > s.size()) return {b0, 1, false};
    char32_t cp = n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[at + i]);
        if ((b & 0xC0) != 0x80) return {b0, 1, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    // The same character must not have two spellings: E0 80 AF would decode to U+002F, which is
    // below 0x800 and therefore refused. Surrogate halves and values above U+10FFFF are no
    // characters either.
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {b0, 1, false};
    return {cp, n, true};
}

// The range from 0x7F to 0x9F covers DEL and the C1 controls.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The pointer refers into `v`, so it is good only while that document lives and is not changed.
const json::Json* member(const json::Json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const json::Json& v, const char* key) {
    const json::Json* m = member(v, key);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

// A number stored as signed is accepted when it is not negative. 5.0 and the string "5" both give
// none; gdrive::file handles sizes sent as strings itself.
std::optional<std::uint64_t> unsigned_member(const json::Json& v, const char* key) {
    const json::Json* m = member(v, key);
    if (!m) return std::nullopt;
    if (m->is_number_unsigned()) return m->get<std::uint64_t>();
    if (m->is_number_integer() && m->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(m->get<std::int64_t>());
    return std::nullopt;
}

// A whole decimal number of up to 64 bits with at most one leading "+", nothing else.
std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // from_chars stops quietly at the first character that is no digit, so the text is checked
    // beforehand. "+12" gives 12; "++12", "-1" and "12 " give none.
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // 18446744073709551616 is one more than 64 bits hold and ends here with an out-of-range error.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// A header value without blanks around it; none when it holds anything but visible ASCII, blanks
// and tabs.
std::optional<std::string_view> trimmed_header(std::string_view value) {
    // The check runs before the trimming, so a line break at either end makes the value invalid
    // and is not trimmed away.
    for (char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
    }
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return value;
}

// Follows a JSON pointer such as "/error/message" and gives null where the path does not exist. As
// with member, the result refers into `v`. The pointer text is parsed outside the try, so a
// malformed one throws to the caller.
const json::Json* pointer(const json::Json& v, const char* ptr) {
    const json::Json::json_pointer p(ptr);
    try {
        if (!v.contains(p)) return nullptr;
        return &v.at(p);
    } catch (const json::Json::exception&) {
        return nullptr;  // a path through an array with a non-number step
    }
}

// The provider's own message in a failed answer: the first key present decides, and it counts
// only as a string.
std::optional<std::string> provider_message(const json::Json& doc) {
    for (const char* key : {"error_summary", "message"})
        if (const json::Json* m = member(doc, key)) return m->is_string() ? std::optional(m->get<std::string>()) : std::nullopt;
    // When "error" is a plain string this path leads nowhere and the search goes on, so
    // {"error":"x","error_description":"y"} gives "y".
    if (const json::Json* m = pointer(doc, "/error/message")) return m->is_string() ? std::optional(m->get<std::string>()) : std::nullopt;
    if (const json::Json* m = member(doc, "error_description"))
        return m->is_string() ? std::optional(m->get<std::string>()) : std::nullopt;
    return std::nullopt;
}

// An unknown size becomes 0, so the caller cannot tell it from an empty file. The hash is
// lower-cased so that comparing it does not depend on the letter case a provider uses.
RemoteFile file_fields(const json::Json& v, std::string id, const char* hash_key, std::optional<std::uint64_t> size) {
    RemoteFile f;
    f.id = std::move(id);
    f.size = size.value_or(0);
    if (auto hash = string_member(v, hash_key)) f.hash = util::lower(*hash);
    return f;
}

}  // namespace

std::optional<json::Json> parse_answer(std::string_view body) {
    auto parsed = json::parse_strict(body);
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
}

// Accepts the form in seconds only: " 120 " gives 120, while a Retry-After holding an HTTP date
// gives none.
std::optional<std::uint64_t> retry_after_value(std::string_view value) {
    auto text = trimmed_header(value);
    if (!text) return std::nullopt;
    return decimal(*text);
}

// The sentence with the status is always returned. The provider's message follows it only when the
// body is JSON and provider_message finds one; a message "a\nb" is added as "ab".
std::string describe_text(Provider provider, long status, std::string_view body) {
    std::string out = std::string(provider.display_name()) + " refused the request (" + std::to_string(status) + ")";
    auto doc = parse_answer(body);
    if (!doc) return out;
    auto message = provider_message(*doc);
    if (!message) return out;
    out += ": ";
    std::size_t kept = 0;
    for (std::size_t at = 0; at < message->size() && kept < kMessageChars;) {
        const CodePoint cp = code_point_at(*message, at);
        if (!is_control(cp.value)) {
            // Copies the original bytes of the whole code point, so the cut at the limit cannot
            // split a character.
            out.append(*message, at, cp.length);
            ++kept;
        }
        at += cp.length;
    }
    return out;
}

std::string reconnect_text(Provider provider) {
    const std::string name(provider.display_name());
    return "Your " + name + " connection has ended. Reconnect " + name + " in Settings \u2192 Connections, then retry.";
}

// Percent-encodes each byte outside letters, digits, "-" and "_", so an id stays one path segment:
// "a/b" becomes "a%2Fb" and a two-byte character becomes two escapes.
std::string path_segment(std::string_view id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(id.size());
    for (char c : id) {
        // The cast matters for bytes from 0x80 up: as a signed char they would be negative and
        // index outside kHex.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '_') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

std::string with_query(std::string url, const std::vector<std::pair<std::string, std::string>>& pairs) {
    // A URL that already has a query is continued with "&". Without pairs the URL comes back
    // unchanged.
    char sep = url.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [name, value] : pairs) {
        url += sep;
        url += util::form_encode(name) + '=' + util::form_encode(value);
        sep = '&';
    }
    return url;
}

namespace dropbox {

// Both "" and "/" stand for the root here and give "/name"; "/a/" gives "/a/name".
std::string child_path(std::string_view parent, std::string_view name) {
    while (parent.ends_with('/')) parent.remove_suffix(1);
    return std::string(parent) + "/" + std::string(name);
}

json::Json commit(std::string_view folder, std::string_view name) {
    json::Json c = json::Json::object();
    // Together with mode "add" this makes a taken name fail instead of storing a renamed copy;
    // error_of then turns the conflict into its own message.
    c["autorename"] = false;
    c["mode"] = "add";
    c["mute"] = true;
    c["path"] = child_path(folder, name);
    return c;
}

std::string ascii_arg(const json::Json& arg) {
    const std::string text = json::write(arg);
    std::string out;
    out.reserve(text.size());
    auto escape = [&out](char32_t unit) {
        // Six characters for the escape and one for the terminating NUL.
        char buf[7];
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(unit));
        out += buf;
    };
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint cp = code_point_at(text, at);
        if (cp.value < 0x80) {
            out += static_cast<char>(cp.value);
        } else if (cp.value <= 0xFFFF) {
            escape(cp.value);
        } else {
            // JSON escapes hold 16 bits, so higher code points become a surrogate pair. U+1F600
            // leaves 0xF600, whose upper bits give d83d and whose lower ten bits give de00.
            const char32_t v = cp.value - 0x10000;
            escape(0xD800 + (v >> 10));
            escape(0xDC00 + (v & 0x3FF));
        }
        at += cp.length;
    }
    return out;
}

std::optional<std::string> session_id(std::string_view body) {
    auto doc = parse_answer(body);
    if (!doc) return std::nullopt;
    return string_member(*doc, "session_id");
}

Result<RemoteFile, CloudError> file(const json::Json& value) {
    auto id = string_member(value, "id");
    if (!id) return Err(CloudError::refused("Dropbox returned no file id"));
    return file_fields(value, std::move(*id), "content_hash", unsigned_member(value, "size"));
}

// Only status 409 is read as a structured upload error; other statuses get the general text. The
// tags are tested before the summary because they carry what the caller needs to resume or restart
// a session.
CloudError error_of(long status, std::string_view body) {
    if (status != 409) return CloudError::refused(describe_text(Provider::Dropbox, status, body));
    const json::Json doc = parse_answer(body).value_or(json::Json::object());
    const std::string summary = string_member(doc, "error_summary").value_or("");
    const json::Json* error = member(doc, "error");
    // A session error can be wrapped one level down. Unwrapping it lets a "lookup_failed" that
    // holds "incorrect_offset" with correct_offset 8 end as an offset mismatch at 8, like the
    // unwrapped form.
    if (error)
        if (const json::Json* lookup = member(*error, "lookup_failed")) error = lookup;
    if (error) {
        if (auto tag = string_member(*error, ".tag")) {
            if (*tag == "closed" || *tag == "not_found") return CloudError::session_gone();
            if (*tag == "incorrect_offset") return CloudError::offset_mismatch(unsigned_member(*error, "correct_offset"));
        }
    }
    if (summary.find("conflict") != std::string::npos)
        return CloudError::refused("A file with this name is already in that Dropbox folder");
    if (summary.find("insufficient_space") != std::string::npos) return CloudError::refused("Your Dropbox is full");
    return CloudError::refused("Dropbox refused the upload: " + util::first_chars(summary, kSummaryChars));
}

// None means the body was not JSON. A JSON body without an "entries" array gives an empty page,
// and entries that are no folders or lack a path or name are skipped.
std::optional<FolderPage> folder_page(std::string_view body) {
    auto doc = parse_answer(body);
    if (!doc) return std::nullopt;
    FolderPage page;
    if (const json::Json* entries = member(*doc, "entries"); entries && entries->is_array()) {
        for (const auto& e : *entries) {
            auto tag = string_member(e, ".tag");
            auto path = string_member(e, "path_display");
            auto name = string_member(e, "name");
            if (tag == "folder" && path && name) page.folders.push_back(Folder{std::move(*path), std::move(*name)});
        }
    }
    const json::Json* more = member(*doc, "has_more");
    // The cursor is set only when more entries are announced, so its absence ends the listing.
    if (more && more->is_boolean() && more->get<bool>()) page.cursor = string_member(*doc, "cursor");
    return page;
}

}  // namespace dropbox

namespace boxcom {

Result<RemoteFile, CloudError> file(const json::Json& value) {
    auto id = string_member(value, "id");
    if (!id) return Err(CloudError::refused("Box returned no file id"));
    return file_fields(value, std::move(*id), "sha1", unsigned_member(value, "size"));
}

namespace {

// "conflicts" may be a single object or an array; for an array the first element is used, and an
// empty one counts as no conflict. The result refers into `body`.
const json::Json* first_conflict(const json::Json& body) {
    const json::Json* conflicts = pointer(body, "/context_info/conflicts");
    if (!conflicts) return nullptr;
    if (conflicts->is_array()) {
        if (conflicts->empty()) return nullptr;
        conflicts = &conflicts->front();
    }
    return conflicts;
}

}  // namespace

std::optional<std::string> conflict_id(const json::Json& body) {
    const json::Json* conflict = first_conflict(body);
    if (!conflict) return std::nullopt;
    return string_member(*conflict, "id");
}

// Differs from conflict_id in refusing a conflict whose type is given and is not "file", such as a
// folder. A conflict without a type is taken as a file.
std::optional<std::string> conflict_file_id(const json::Json& body) {
    const json::Json* conflict = first_conflict(body);
    if (!conflict) return std::nullopt;
    if (auto type = string_member(*conflict, "type"); type && *type != "file") return std::nullopt;
    return string_member(*conflict, "id");
}

// A quote would end a quoted header value and a control character could break the line, so each
// becomes one "_": a"b turns into a_b. Other bytes, valid UTF-8 or not, pass unchanged.
std::string header_safe_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const CodePoint cp = code_point_at(name, at);
        if (cp.valid && (cp.value == '"' || is_control(cp.value)))
            out += '_';
        else
            out.append(name, at, cp.length);
        at += cp.length;
    }
    return out;
}

// A body that is not JSON is reported as transient, whereas JSON without a usable id or part size
// is a refusal.
Result<Session, CloudError> session_of(std::string_view body) {
    auto doc = parse_answer(body);
    if (!doc) return Err(CloudError::transient());
    auto id = string_member(*doc, "id");
    if (!id) return Err(CloudError::refused("Box returned no upload session"));
    auto part_size = unsigned_member(*doc, "part_size");
    // A size beyond any Box uses would make the upload hold that much in memory for one chunk.
    if (!part_size || *part_size == 0 || *part_size > kMaxPartSize)
        return Err(CloudError::refused("Box returned no part size"));
    return Session{std::move(*id), {}, *part_size};
}

Result<json::Json, CloudError> part_record(std::string_view body) {
    auto doc = parse_answer(body);
    if (!doc) return Err(CloudError::transient());
    const json::Json* part = member(*doc, "part");
    if (!part || !part->is_object()) return Err(CloudError::refused("Box returned no part"));
    return *part;
}

std::optional<std::uint64_t> part_offset(const json::Json& record) { return unsigned_member(record, "offset"); }

// Keeps at most one record per offset, so a part sent again replaces its earlier record. Records
// without an offset compare as null and replace each other too.
void replace_part(std::vector<json::Json>& parts, json::Json record) {
    const auto offset_of = [](const json::Json& p) {
        const json::Json* o = member(p, "offset");
        return o ? *o : json::Json();
    };
    // Taken first, because the record is moved from at the end.
    const json::Json at = offset_of(record);
    std::erase_if(parts, [&](const json::Json& p) { return offset_of(p) == at; });
    parts.push_back(std::move(record));
}

std::optional<PartsPage> parts_page(std::string_view body) {
    auto doc = parse_answer(body);
    if (!doc) return std::nullopt;
    PartsPage page;
    if (const json::Json* entries = member(*doc, "entries"); entries && entries->is_array())
        page.entries.assign(entries->begin(), entries->end());
    page.total = unsigned_member(*doc, "total_count");
    return page;
}

// Records without an offset go to the front; the stable sort keeps the given order among equals.
std::vector<json::Json> by_offset(std::vector<json::Json> parts) {
    std::stable_sort(parts.begin(), parts.end(), [](const json::Json& a, const json::Json& b) {
        const auto oa = part_offset(a), ob = part_offset(b);
        if (!ob) return false;
        if (!oa) return true;
        return *oa < *ob;
    });
    return parts;
}

// Sorts the parts and cuts them to the run that starts at 0 without a gap, returning where it
// ends. Offsets 0, 8 and 24 with sizes of 8 leave two parts and give 16, the point from which to
// send on. An empty list gives 0.
std::uint64_t keep_contiguous(std::vector<json::Json>& parts) {
    parts = by_offset(std::move(parts));
    std::uint64_t end = 0;
    std::size_t kept = 0;
    for (const auto& p : parts) {
        // A missing offset is never equal to `end`, so since such records sort first, a single one
        // leaves nothing kept.
        if (part_offset(p) != end) break;
        const std::uint64_t size = unsigned_member(p, "size").value_or(0);
        // A size that would run past 64 bits describes no file.
        if (size > UINT64_MAX - end) break;
        end += size;
        ++kept;
    }
    parts.resize(kept);
    return end;
}

std::optional<ItemsPage> items_page(std::string_view body) {
    auto doc = parse_answer(body);
    if (!doc) return std::nullopt;
    ItemsPage page;
    // Lets the caller tell JSON of another kind from an object that merely has no entries.
    page.object = doc->is_object();
    if (const json::Json* entries = member(*doc, "entries"); entries && entries->is_array()) {
        // Counts files and skipped entries too, so it can be larger than the number of folders.
        page.entries = entries->size();
        for (const auto& e : *entries) {
            auto type = string_member(e, "type");
            auto id = string_member(e, "id");
            auto name = string_member(e, "name");
            if (type == "folder" && id && name) page.folders.push_back(Folder{std::move(*id), std::move(*name)});
        }
    }
    page.total = unsigned_member(*doc, "total_count");
    return page;
}

}  // namespace boxcom

namespace gdrive {

// Makes a string literal for a search query. Both the backslash and the quote are escaped, so
// neither can end the literal early: it's becomes 'it\'s'.
std::string quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\'') out += "\\'";
        else out += c;
    }
    return out + "'";
}

Result<RemoteFile, CloudError> file(const json::Json& value) {
    auto id = string_member(value, "id");
    if (!id) return Err(CloudError::refused("Google Drive returned no file id"));
    std::optional<std::uint64_t> size = unsigned_member(value, "size");
    // The size may also come as a decimal string, "12" for 12; text that is no number leaves it
    // unknown.
    if (!size)
        if (auto text = string_member(value, "size")) size = decimal(*text);
    return file_fields(value, std::move(*id), "md5Checksum", size);
}

CloudError error_of(long status, std::string_view body) {
    const json::Json doc = parse_answer(body).value_or(json::Json::object());
    std::string reason;
    if (const json::Json* r = pointer(doc, "/error/errors/0/reason"); r && r->is_string()) reason = r->get<std::string>();
    // Leaving out the first letter matches both "rateLimitExceeded" and "userRateLimitExceeded".
    // These limits pass with time, so they are transient although the status is 403.
    if (status == 403 && reason.find("ateLimitExceeded") != std::string::npos) return CloudError::transient();
    if (reason == "storageQuotaExceeded") return CloudError::refused("Your Google Drive is full");
    std::string message;
    if (const json::Json* m = pointer(doc, "/error/message"); m && m->is_string())
        message = util::first_chars(m->get<std::string>(), kMessageChars);
    std::string text = "Google Drive refused the request (" + std::to_string(status) + ")";
    if (!message.empty()) text += ": " + message;
    return CloudError::refused(std::move(text));
}

// Turns the range a server reports as received into a byte count. The last position is inclusive,
// so "bytes=0-99" gives 100. A missing, malformed or differently starting range gives 0, which
// means nothing is held.
std::uint64_t held_by_range(const std::optional<std::string>& range) {
    auto v = range ? trimmed_header(*range) : std::nullopt;
    constexpr std::string_view kStart = "bytes=0-";
    if (!v || !v->starts_with(kStart)) return 0;
    auto last = decimal(v->substr(kStart.size()));
    // Adding 1 to the largest value would wrap.
    if (!last || *last == UINT64_MAX) return 0;
    return *last + 1;
}

// Accepts an upload address only when its scheme, host and port equal those of the base; the path
// is not compared. Blanks, control characters and non-ASCII bytes are refused before parsing.
bool upload_address_ok(std::string_view location, std::string_view upload_base) {
    for (char c : location) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x21 || b > 0x7E) return false;
    }
    auto at = util::Url::parse(location);
    auto base = util::Url::parse(upload_base);
    if (!at || !base) return false;
    // The host must be present, since two missing hosts would compare equal.
    return at->scheme == base->scheme && at->host && at->host == base->host &&
           at->effective_port() == base->effective_port();
}

std::optional<SearchPage> search_page(std::string_view body) {
    auto doc = parse_answer(body);
    if (!doc) return std::nullopt;
    SearchPage page;
    if (const json::Json* files = member(*doc, "files"); files && files->is_array())
        page.files.assign(files->begin(), files->end());
    page.next = string_member(*doc, "nextPageToken");
    return page;
}

// Files without a string id or name are left out; the others keep their order.
std::vector<Folder> folders_of(const std::vector<json::Json>& files) {
    std::vector<Folder> out;
    for (const auto& f : files) {
        auto id = string_member(f, "id");
        auto name = string_member(f, "name");
        if (id && name) out.push_back(Folder{std::move(*id), std::move(*name)});
    }
    return out;
}

}  // namespace gdrive

}  // namespace vedeve::cloud
