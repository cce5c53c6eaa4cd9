// The RAW-originals protocol of the gallery service as the client reads it: the records of the
// create, complete and parts answers, the refusal body, the classified failure of a service call
// (`OriginalError`) and the two answer rules, one for the service's answers and one for the
// storage's answer to a part PUT. Every answer here is untrusted: reading is strict (see
// util/json.hpp), and a link the service sends is kept only when it is a studio page on the
// service's own origin. Stateless functions over plain values; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "originals/part_error.hpp"
#include "util/http.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vedeve::folio {

// The archived original as the service knows it. Only "complete" means anything to the client.
struct Original {
    std::string id;
    std::string status;
    bool operator==(const Original&) const = default;
};

// One part's storage address; parts are counted from 1.
struct UploadPart {
    std::int64_t n = 0;
    std::string url;
    bool operator==(const UploadPart&) const = default;
};

// The storage upload of one original. `parts` may list only some of the parts.
struct OriginalUpload {
    std::string upload_id;
    std::uint64_t part_size = 0;  // every part but the last has exactly this length
    std::vector<UploadPart> parts;
    std::optional<std::string> expires_at;  // RFC 3339; the part URLs stop working after it
};

// The answer to create: the original, and an upload session unless the service holds the file.
struct OriginalStart {
    Original original;
    std::optional<OriginalUpload> upload;
};

// The answer to complete: {"original": {...}} or the original itself.
struct Body {
    Original original;
};

// The answer to a parts request: {"parts": [...]} or the list itself.
struct Parts {
    std::vector<UploadPart> parts;
};

// The body of a refused call, read only to explain it. A body that is not such an object reads
// as one with every key absent.
struct Denied {
    std::optional<std::string> error;
    std::optional<std::string> message;
    std::optional<std::string> upgrade_url;
    std::optional<std::string> href;

    static Denied read(std::string_view body);
};

// How a call to the service failed.
struct OriginalError {
    enum class Kind {
        Unreachable,       // no answer, 408, 429 or 500 and above: may succeed later
        PlanRequired,      // the plan doesn't allow RAW archiving: `message` and `upgrade_url`
        SignedOut,         // 401
        NotFound,          // 404, or 403 without an upgrade link: `message`
        Refused,           // anything else, an unreadable answer included: `message`
        ChecksumMismatch,  // 422 "checksum_mismatch"
    };
    Kind kind = Kind::Unreachable;
    std::string message;
    std::string upgrade_url;  // PlanRequired: an absolute studio page address

    static OriginalError of(Kind kind, std::string message = {}, std::string upgrade_url = {}) {
        return {kind, std::move(message), std::move(upgrade_url)};
    }
    bool operator==(const OriginalError&) const = default;
};

// What one request to the service or the storage gave: an answer, or the client's failure (a
// failure that carries a status is an answer whose body broke off).
using Sent = Result<http::Response, http::Failure>;

// "Unexpected VuskFolio response: {why}"
std::string unexpected_response(std::string_view why);

// The answer rule up to the body of a success: that body, or the failure it stands for.
Result<std::string_view, OriginalError> success_body(const Sent& sent, std::string_view server);

// The answer rule of create, complete, parts and move: the record `T` read from a success, or
// the failure. `T` is `OriginalStart`, `Body`, `Parts` or any JSON value (`json::Json`).
template <class T>
Result<T, OriginalError> original_response(const Sent& sent, std::string_view server) {
    std::string_view body = TRY(success_body(sent, server));
    auto decoded = json::decode_text<T>(body);
    if (!decoded) return Err(OriginalError::of(OriginalError::Kind::Refused, unexpected_response(decoded.error())));
    return std::move(decoded).value();
}

// The storage's answer to a part PUT: the ETag exactly as sent (quotes kept), or why not. The
// answer body is never read.
Result<std::string, originals::PartError> part_answer(const Sent& sent);

// The part's address before anything is sent: only http and https are ever used for bytes.
Result<void, originals::PartError> part_address_usable(std::string_view url);

}  // namespace vedeve::folio

namespace vedeve::json {
// An answer the service sends in either of two forms: an object holding the value under `key`,
// tried first, or the value itself; else "data did not match any variant of untagged enum {name}".
template <class T>
Result<T, Error> wrapped_or_bare(const Json& v, std::string_view key, std::string_view name) {
    ObjectReader wrapped(v, "struct Wrapped");
    auto inner = wrapped.req<T>(key);
    if (!wrapped.failed()) return inner;
    if (auto bare = decode<T>(v)) return std::move(bare).value();
    return Err("data did not match any variant of untagged enum " + std::string(name));
}

template <>
struct Decode<folio::Original> {
    static Result<folio::Original, Error> run(const Json& v);
};
template <>
struct Decode<folio::UploadPart> {
    static Result<folio::UploadPart, Error> run(const Json& v);
};
template <>
struct Decode<folio::OriginalUpload> {
    static Result<folio::OriginalUpload, Error> run(const Json& v);
};
template <>
struct Decode<folio::OriginalStart> {
    static Result<folio::OriginalStart, Error> run(const Json& v);
};
template <>
struct Decode<folio::Body> {
    static Result<folio::Body, Error> run(const Json& v);
};
template <>
struct Decode<folio::Parts> {
    static Result<folio::Parts, Error> run(const Json& v);
};
}  // namespace vedeve::json
