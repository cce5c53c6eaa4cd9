// What the tus client reads from outside: the credentials, the addresses it is handed and the
// host's answers. Every reader here takes untrusted text and answers a value or a message.
#include <algorithm>

#include "platform/remotes.hpp"
#include "tus/tus.hpp"

namespace vedeve::tus {

namespace {

// The sentences name who sent the bad value: the first two are about the endpoint, the rest about
// what the video host answered. They end up unchanged in the `message` of a Failed error.
constexpr std::string_view kInvalidEndpoint = "VuskFolio sent an invalid upload address";
constexpr std::string_view kNotBunny = "VuskFolio sent an upload address that isn't Bunny Stream";
constexpr std::string_view kInvalidAddress = "Bunny Stream sent an invalid upload address";
constexpr std::string_view kOtherServer = "Bunny Stream sent an upload address on another server";
constexpr std::string_view kNoOffset = "Bunny Stream didn't report the upload offset";

// Tab and the ASCII range from space to tilde pass; DEL and every byte of a multi-byte UTF-8
// character fail. An empty text passes, so `read_offset` tests for emptiness on its own.
bool printable(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return c == '\t' || (u >= 32 && u <= 126);
    });
}

// The Part's form of an upload address: https with no port; or, where the test host allows plain
// http to a loopback host, that.
bool upload_form(const util::Url& u) {
    // Refused for both schemes, before the scheme is looked at.
    if (!u.username.empty() || !u.password.empty() || !u.host) return false;
    if (u.scheme == "https") return !u.port;
    return u.scheme == "http" && platform::remote_allowed(u.href());
}

}  // namespace

// Tells a text that is no address at all from one that leads elsewhere. The path isn't compared:
// any path on the upload origin is accepted.
Result<util::Url, std::string> endpoint(std::string_view text) {
    auto parsed = util::Url::parse(text);
    if (!parsed) return Err(std::string(kInvalidEndpoint));
    // Read anew on each call. If the configured address itself doesn't parse, every endpoint is
    // refused.
    auto origin = util::Url::parse(platform::remote_address(platform::Remote::Video));
    const util::Url& u = *parsed;
    // For https `upload_form` has already ruled out a port, so the port comparison matters for the
    // loopback form, where another local port is another server.
    if (!origin || !upload_form(u) || u.scheme != origin->scheme || u.host != origin->host || u.port != origin->port)
        return Err(std::string(kNotBunny));
    return std::move(*parsed);
}

// The endpoint is checked first, so an address on the base's origin is also on the upload origin.
// "/files/7" resolves to the endpoint's host and passes; "//other/7" resolves to the host "other"
// and is refused.
Result<std::string, std::string> upload_url(std::string_view endpoint_text, std::string_view address) {
    util::Url base = TRY(endpoint(endpoint_text));
    auto resolved = util::Url::parse(address, base);
    if (!resolved) return Err(std::string(kInvalidAddress));
    // A password would go out as Basic credentials to the upload host: refused like a user name.
    if (!resolved->same_origin(base) || !resolved->username.empty() || !resolved->password.empty())
        return Err(std::string(kOtherServer));
    return resolved->href();
}

// Only Failed carries a message; the other kinds leave the wording to the caller. Redirects are
// off in the client, so a 3xx arrives here as a final answer. A status no case names, such as 413,
// or 200 after a creation, falls through to the last line.
TusError failure(long status) {
    if (status >= 300 && status <= 399)
        return TusError::failed("Bunny Stream redirected the upload to another address; VuskVedeve didn't follow it");
    if (status == 401 || status == 403) return {TusError::Expired, {}};
    if (status == 404 || status == 410) return {TusError::Gone, {}};
    if (status == 408 || status == 429 || (status >= 500 && status <= 599)) return {TusError::Transient, {}};
    if (status == 409) return {TusError::Conflict, {}};
    return TusError::failed("Bunny Stream refused the upload (HTTP " + std::to_string(status) + ")");
}

// A refusal by `upload_url` becomes Failed with its message kept, not Transient.
Result<std::string, TusError> read_location(const http::Response& answer, std::string_view endpoint_text) {
    auto location = answer.headers.get("location");
    if (!location || !printable(*location)) return Err(TusError::failed("Bunny Stream didn't return an upload address"));
    auto resolved = upload_url(endpoint_text, *location);
    if (!resolved) return Err(TusError::failed(std::move(resolved).error()));
    return std::move(*resolved);
}

// " +1024 " is trimmed to "+1024", loses its plus and gives 1024. "-1", "++5" and "+ 5" fail at
// the first character that is no digit.
Result<std::uint64_t, TusError> read_offset(const http::Response& answer) {
    const auto fail = [] { return Err(TusError::failed(std::string(kNoOffset))); };
    auto header = answer.headers.get("upload-offset");
    if (!header || !printable(*header)) return fail();
    std::string_view v(*header);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    // Catches a blank value and a lone plus, which would otherwise skip the loop and pass for
    // offset 0.
    if (v.empty()) return fail();
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return fail();
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently. With n at
        // 1844674407370955161 a last digit of 5 just fits, giving UINT64_MAX; a 6 lowers the bound
        // to 1844674407370955160 and fails.
        if (n > (UINT64_MAX - digit) / 10) return fail();
        n = n * 10 + digit;
    }
    return n;
}

}  // namespace vedeve::tus

namespace vedeve::json {

// The values aren't judged here; `endpoint` checks the address each time a request is made.
Result<tus::Credentials, Error> Decode<tus::Credentials>::run(const Json& v) {
    ObjectReader r(v, "struct Credentials");
    tus::Credentials c;
    c.endpoint = r.req<std::string>("endpoint");
    c.libraryId = r.req<std::string>("libraryId");
    c.videoId = r.req<std::string>("videoId");
    c.signature = r.req<std::string>("signature");
    c.expire = r.req<std::int64_t>("expire");
    return r.finish(std::move(c));
}

}  // namespace vedeve::json
