/*
 * Turns addresses and failed answers of the gallery service into values the client can open or
 * show. A sign-in address is trimmed, parsed and checked as a bare origin before it is returned,
 * and the two page builders take such an address as `server`. A rejected address comes back as a
 * readable sentence in the error side of the Result. Failed answers are read for a text of their
 * own first and fall back to the HTTP status.
 */
#include "folio/server.hpp"

#include "platform/remotes.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace vedeve::folio {

namespace {

constexpr std::string_view kInvalidAddress = "Enter a valid VuskFolio address";
constexpr std::string_view kHttpsOnly = "VuskFolio address must be https:// (http:// is allowed only for localhost)";
constexpr std::string_view kOutside = "VuskFolio sent an address outside your studio";

// Walks one sequence at a time: the lead byte gives the length, and each continuation byte adds
// six bits to the code point. Empty text passes.
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // 0xC3 gives 2 and 0xE2 gives 3; a stray continuation byte such as 0x80 fits no pattern
        // and gives 0, which is refused.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        // The shifted mask keeps the lead byte's payload bits. C3 A9 starts as 0x03 and becomes
        // (0x03 << 6) | 0x29 = 0xE9.
        char32_t cp = n == 1 ? c : (c & (0x7F >> n));
        for (size_t k = 1; k < n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past the Unicode range: C0 80 would decode
        // to 0, which belongs in one byte.
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

}  // namespace

std::string_view default_server() { return platform::info(platform::Remote::Gallery).fallback; }

std::string site_page(std::string_view file) {
    std::string site = platform::remote_address(platform::Remote::Site);
    while (!site.empty() && site.back() == '/') site.pop_back();
    return site + "/" + std::string(file);
}

Result<std::string, std::string> server_address_from(std::optional<std::string_view> raw) {
    std::string text = util::trim_white_space(raw ? *raw : default_server());
    while (!text.empty() && text.back() == '/') text.pop_back();
    auto url = util::Url::parse(text);
    if (!url) return Err(std::string(kInvalidAddress));
    const bool local = url->host == "localhost" || url->host == "127.0.0.1";
    // A password would be stored and shown in the clear with the address, and a fragment would
    // end up in front of every request path: both are refused like a path or a query.
    const bool bare_origin = url->pathname() == "/" && !url->query && url->username.empty() &&
                             url->password.empty() && !url->fragment;
    const bool scheme_ok = url->scheme == "https" || (url->scheme == "http" && local);
    if (!bare_origin || !scheme_ok) return Err(std::string(kHttpsOnly));
    // The stripped text is returned, not the parser's form, so callers can append a path that
    // starts with a slash.
    return text;
}

Result<std::string, std::string> vuskfolio_server() {
    auto raw = platform::remote_override(platform::Remote::Gallery);
    if (raw && valid_utf8(*raw)) return server_address_from(*raw);
    // Unset (or not UTF-8): the built-in address, which the test host turns into a closed port.
    return server_address_from(raw ? std::string(default_server()) : platform::remote_address(platform::Remote::Gallery));
}

std::string status_text(long status) {
    auto phrase = http::reason_phrase(status);
    return std::to_string(status) + " " + std::string(phrase ? *phrase : "<unknown status code>");
}

std::string error_message(const http::Response& answer) {
    auto parsed = json::parse_strict(answer.body);
    if (parsed && parsed->is_object()) {
        json::ObjectReader r(*parsed);
        auto message = r.opt<std::string>("message");
        auto error = r.opt<std::string>("error");
        // Both keys are read before this test, so a reader failure on either one discards both
        // texts.
        if (!r.failed()) {
            if (message) return *message;
            if (error) return *error;
        }
    }
    return status_text(answer.status);
}

Result<std::string, std::string> studio_page(std::string_view server, std::string_view page) {
    auto base = util::Url::parse(server);
    if (!base) return Err(std::string("Not connected to VuskFolio"));
    auto url = util::Url::parse(page);
    if (!url) return Err(std::string("VuskFolio sent an invalid address"));
    if (!base->same_origin(*url)) return Err(std::string(kOutside));
    // Searching from position 0 makes this a prefix test: "/studio/a" passes, "/studio" and
    // "/studios/a" don't.
    if (url->pathname().rfind("/studio/", 0) != 0) return Err(std::string(kOutside));
    if (!url->username.empty()) return Err(std::string(kOutside));
    return url->href();
}

Result<std::string, std::string> approval_page(std::string_view server, std::string_view user_code) {
    auto url = util::Url::parse(std::string(server) + "/studio/lightroom/connect");
    if (!url) return Err(std::move(url).error());
    const std::string pair = "code=" + util::form_encode(user_code);
    // A query already present is kept: "a=1" becomes "a=1&code=AB12", while none or an empty one
    // becomes "code=AB12".
    url->query = url->query && !url->query->empty() ? *url->query + "&" + pair : pair;
    return url->href();
}

}  // namespace vedeve::folio
