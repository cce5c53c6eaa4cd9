// The tus 1.0.0 client that sends one video's bytes to the video host, Bunny Stream: creation
// (POST), the offset query (HEAD) and the core upload (PATCH), each with the host's authorisation
// headers. It decides nothing about what to send or when to retry; video publishing drives it.
// Every address it is handed, by the gallery service or by the video host, is held against the one
// upload origin this program knows (`platform::remote_address(Remote::Video)`), so no answer can
// send the video's bytes or its credentials to another server. Each call makes exactly one request
// with redirects off and blocks until it is answered; nothing is kept between calls. Creation and
// PATCH go out at most once (never re-sent by the HTTP client on a fresh connection): after a lost
// PATCH only the offset query tells what the host holds. A `Tus`
// borrows its client and credentials; it may be used from any thread, one call at a time or many.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/http.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/url.hpp"

namespace vedeve::tus {

// The upload credentials of one video, as the gallery service issues them. Opaque here: the
// signature is never parsed, the library and video ids never checked.
struct Credentials {
    std::string endpoint;    // the tus creation endpoint
    std::string libraryId;
    std::string videoId;
    std::string signature;
    std::int64_t expire = 0;  // seconds since 1970-01-01 UTC at which the signature lapses
};

struct TusError {
    enum Kind {
        Transient,  // nothing decided; try again later (network failures, 408, 429, 5xx)
        Expired,    // the credentials were refused (401, 403)
        Gone,       // the upload no longer exists (404, 410)
        Conflict,   // the host holds another offset than the request claimed (409)
        Failed,     // the upload cannot go on as it is; `message` says why
    };
    Kind kind = Transient;
    std::string message;  // Failed only: a ready-to-show sentence

    static TusError failed(std::string message) { return {Failed, std::move(message)}; }
    bool operator==(const TusError&) const = default;
};

// A PATCH carries up to a whole chunk on whatever uplink the photographer has: it is bounded by a
// stall limit (too few bytes moving over a window), never by a whole-request time-out.
inline constexpr http::StallLimit kPatchStall{1024, std::chrono::milliseconds(60'000)};

// The endpoint the gallery service sent, parsed, when it is on the upload origin: https, the
// upload host exactly, no port, no user information. (A test host that allows http on loopback
// also takes an http endpoint there, still only on the configured origin.)
Result<util::Url, std::string> endpoint(std::string_view text);

// `address` (a "Location" value or a stored address) resolved against the endpoint as a relative
// reference, in its absolute written form, when it stays on the endpoint's origin.
Result<std::string, std::string> upload_url(std::string_view endpoint_text, std::string_view address);

// The error of an unsuccessful status (also of 200 or 204 where only 201 is success).
TusError failure(long status);

// The upload address of a creation answer: its "Location", printable, resolved by `upload_url`.
Result<std::string, TusError> read_location(const http::Response& answer, std::string_view endpoint_text);

// The "Upload-Offset" of an answer: an unsigned decimal, blanks around it and one leading plus
// sign allowed.
Result<std::uint64_t, TusError> read_offset(const http::Response& answer);

class Tus {
public:
    Tus(const http::Client& client, const Credentials& credentials) : client_(client), credentials_(credentials) {}

    // A request to `url` carrying the tus and authorisation headers, in the host's order; the
    // signature and expiry are marked sensitive.
    http::Request request(std::string method, std::string url) const;

    // Creates the upload of `length` bytes; its absolute address.
    Result<std::string, TusError> create(std::uint64_t length, std::string_view file_type,
                                         std::string_view title) const;
    // The number of bytes the host holds for the upload at `address`.
    Result<std::uint64_t, TusError> offset(std::string_view address) const;
    // Appends `chunk` at `offset`, sent in place from the shared buffer; the host's new offset,
    // unchecked (the caller compares it).
    Result<std::uint64_t, TusError> patch(std::string_view address, std::uint64_t offset,
                                          std::shared_ptr<const std::string> chunk,
                                          http::StallLimit stall = kPatchStall) const;

private:
    const http::Client& client_;
    const Credentials& credentials_;
};

}  // namespace vedeve::tus

namespace vedeve::json {
template <>
struct Decode<tus::Credentials> {
    static Result<tus::Credentials, Error> run(const Json& v);
};
}  // namespace vedeve::json
