/*
 * Builds the three requests of an upload and turns each answer into an address, an offset or a
 * TusError. A call first has its endpoint or address checked, so a refused one costs no request;
 * it then adds its own headers to the common ones, sends, and tests the status before reading any
 * header. The caller carries the address and the offset from call to call.
 */
#include "tus/tus.hpp"

#include "util/base64.hpp"

namespace vedeve::tus {

namespace {

// Every call makes one request and never follows a redirect: a 3xx reaches `failure`.
Result<http::Response, TusError> send(const http::Client& client, http::Request request) {
    request.redirects = http::Redirects::off();
    auto answer = client.send(request);
    // The cause is dropped: any failure to get an answer counts as Transient.
    if (!answer) return Err(TusError{TusError::Transient, {}});
    return std::move(*answer);
}

}  // namespace

http::Request Tus::request(std::string method, std::string url) const {
    http::Request r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.header("Tus-Resumable", "1.0.0");
    r.header("AuthorizationSignature", credentials_.signature, true);
    r.header("AuthorizationExpire", std::to_string(credentials_.expire), true);
    r.header("VideoId", credentials_.videoId);
    r.header("LibraryId", credentials_.libraryId);
    return r;
}

// Only 201 is success, so even a 200 is handed to `failure` and comes out as Failed.
Result<std::string, TusError> Tus::create(std::uint64_t length, std::string_view file_type,
                                          std::string_view title) const {
    auto url = endpoint(credentials_.endpoint);
    if (!url) return Err(TusError::failed(url.error()));
    http::Request r = request("POST", url->href());
    r.header("Upload-Length", std::to_string(length));
    // Base64 keeps commas, spaces and non-ASCII letters in a title from breaking the
    // comma-separated pairs: "video/mp4" travels as "dmlkZW8vbXA0".
    r.header("Upload-Metadata", "filetype " + util::base64(file_type) + ",title " + util::base64(title));
    // A second POST could create a second upload.
    r.sent_once();
    auto answer = TRY(send(client_, std::move(r)));
    if (answer.status != 201) return Err(failure(answer.status));
    return read_location(answer, credentials_.endpoint);
}

// Not marked `sent_once`, unlike the other two: asking for the offset changes nothing on the host.
Result<std::uint64_t, TusError> Tus::offset(std::string_view address) const {
    auto url = upload_url(credentials_.endpoint, address);
    if (!url) return Err(TusError::failed(url.error()));
    auto answer = TRY(send(client_, request("HEAD", std::move(*url))));
    if (answer.status < 200 || answer.status > 299) return Err(failure(answer.status));
    return read_offset(answer);
}

// With offset 1048576 and a chunk of 524288 bytes, a host that took everything answers 1572864.
Result<std::uint64_t, TusError> Tus::patch(std::string_view address, std::uint64_t offset,
                                           std::shared_ptr<const std::string> chunk, http::StallLimit stall) const {
    auto url = upload_url(credentials_.endpoint, address);
    if (!url) return Err(TusError::failed(url.error()));
    http::Request r = request("PATCH", std::move(*url));
    r.header("Upload-Offset", std::to_string(offset));
    r.body = http::Body::shared(std::move(chunk), "application/offset+octet-stream");
    // A slow uplink still finishes a whole chunk as long as it keeps moving.
    r.stall = stall;
    // Sent again at the old offset, it would only be refused (409) and cost a chunk of uplink.
    r.sent_once();
    auto answer = TRY(send(client_, std::move(r)));
    if (answer.status < 200 || answer.status > 299) return Err(failure(answer.status));
    return read_offset(answer);
}

}  // namespace vedeve::tus
