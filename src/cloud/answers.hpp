// What the cloud drives answer, read: error bodies into sentences and error classes, file
// descriptions into RemoteFile, folder listings and Drive search pages into their parts, and the
// texts the clients put into requests (Dropbox's ASCII argument header, Drive query literals,
// Box's multipart file name, ids as URL path segments). Provider answers are untrusted bytes:
// every reader here takes any input and fails to a value. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/error.hpp"
#include "cloud/remote.hpp"
#include "cloud/target.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vedeve::cloud {

// An answer body as JSON by the strict reader; none when it does not parse.
std::optional<json::Json> parse_answer(std::string_view body);

// The seconds a "retry-after" value asks for: whole decimal seconds, one leading "+" allowed,
// blanks around; none for anything else (dates, fractions, negatives, overflow, bytes outside
// visible ASCII and tab).
std::optional<std::uint64_t> retry_after_value(std::string_view value);

// "{provider} refused the request ({status})", then ": " and the provider's message (control
// characters removed, at most 160 characters) when the body names one.
std::string describe_text(Provider provider, long status, std::string_view body);

// "Your {} connection has ended. Reconnect {} in Settings → Connections, then retry."
std::string reconnect_text(Provider provider);

// `id` as one URL path segment: every byte but ASCII letters, digits, "-" and "_" percent-encoded
// (a "." too, so "." and ".." can't be folded away), so an id can never reach another API path.
std::string path_segment(std::string_view id);

// `base` followed by "?" or "&" and the pairs, form-encoded in order.
std::string with_query(std::string url, const std::vector<std::pair<std::string, std::string>>& pairs);

namespace dropbox {

// Parent without trailing "/", then "/" and the name: the path of a child.
std::string child_path(std::string_view parent, std::string_view name);
// {"autorename":false,"mode":"add","mute":true,"path":…} for `name` in the folder `folder`.
json::Json commit(std::string_view folder, std::string_view name);
// The compact JSON of `arg` in pure ASCII: every character from U+0080 up as "\uXXXX" (lower-case
// hex), characters above U+FFFF as their surrogate pair. Dropbox reads its argument header so.
std::string ascii_arg(const json::Json& arg);
// The "session_id" of an upload session's start answer, when it is text.
std::optional<std::string> session_id(std::string_view body);
// A Dropbox file description ("id", "size", "content_hash").
Result<RemoteFile, CloudError> file(const json::Json& value);
// The class of a failed upload answer (409 bodies read for sessions, conflicts and a full drive).
CloudError error_of(long status, std::string_view body);

// One answer of "files/list_folder" or its "continue".
struct FolderPage {
    std::vector<Folder> folders;
    std::optional<std::string> cursor;  // set when Dropbox has more and said where
};
// None when the body is not JSON.
std::optional<FolderPage> folder_page(std::string_view body);

}  // namespace dropbox

namespace boxcom {

// A Box file description ("id", "size", "sha1").
Result<RemoteFile, CloudError> file(const json::Json& value);
// The id of the item a 409 answer names ("context_info.conflicts", an object or a list).
std::optional<std::string> conflict_id(const json::Json& body);
// The same unless the answer names the item's type as other than "file" (a folder, a web link).
std::optional<std::string> conflict_file_id(const json::Json& body);
// The name as the multipart header may carry it: '"' and control characters become "_".
std::string header_safe_name(std::string_view name);

// The largest part size a session may ask for: far above any size Box uses, and a bound on the
// chunk the upload holds in memory.
inline constexpr std::uint64_t kMaxPartSize = 512ull * 1024 * 1024;
// An upload session from Box's create answer: "id" text, "part_size" a whole number from 1 to
// kMaxPartSize. `Transient` when the body is not JSON, else "Box returned no upload session" or
// "Box returned no part size".
Result<Session, CloudError> session_of(std::string_view body);
// The "part" record of a part upload's answer: `Transient` when the body is not JSON, "Box
// returned no part" when it has no object there.
Result<json::Json, CloudError> part_record(std::string_view body);
// A record's "offset" when it is a whole number.
std::optional<std::uint64_t> part_offset(const json::Json& record);
// Puts `record` into `parts` in place of every record with the same "offset".
void replace_part(std::vector<json::Json>& parts, json::Json record);
// One page of a session's parts listing.
struct PartsPage {
    std::vector<json::Json> entries;
    std::optional<std::uint64_t> total;  // "total_count"
};
std::optional<PartsPage> parts_page(std::string_view body);
// Sorts the records by "offset" and keeps the run that covers the file from byte 0 without a gap;
// returns the length that run covers.
std::uint64_t keep_contiguous(std::vector<json::Json>& parts);
// The records sorted by "offset", those without a whole-number offset first, stable.
std::vector<json::Json> by_offset(std::vector<json::Json> parts);

// One page of a folder's items.
struct ItemsPage {
    std::vector<Folder> folders;
    std::uint64_t entries = 0;           // entries of every type on the page
    std::optional<std::uint64_t> total;  // "total_count"
    bool object = false;                 // the body was a JSON object
};
std::optional<ItemsPage> items_page(std::string_view body);

}  // namespace boxcom

namespace gdrive {

// The text as a string literal of the Drive query language.
std::string quote(std::string_view text);
// A Drive file description ("id", "size" as a number or decimal text, "md5Checksum").
Result<RemoteFile, CloudError> file(const json::Json& value);
// The class of any failed Drive answer.
CloudError error_of(long status, std::string_view body);

// The bytes a 308 answer's "Range" header says the session holds: "bytes=0-N" gives N + 1, and
// anything else (none, not visible ASCII, another start, nothing after the dash) gives 0.
std::uint64_t held_by_range(const std::optional<std::string>& range);
// Whether a resumable session's "Location" may receive the connection's token: visible ASCII, an
// absolute URL with the scheme, host and port (a missing port as the scheme's default) of
// `upload_base`.
bool upload_address_ok(std::string_view location, std::string_view upload_base);

// One page of a file search.
struct SearchPage {
    std::vector<json::Json> files;
    std::optional<std::string> next;  // "nextPageToken"
};
std::optional<SearchPage> search_page(std::string_view body);
// The folders among search results: objects with an "id" and a "name" string.
std::vector<Folder> folders_of(const std::vector<json::Json>& files);

}  // namespace gdrive

}  // namespace vedeve::cloud
