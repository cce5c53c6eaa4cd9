// Reading one browser request to the sign-in listener. Kept apart from the listener so the fuzz
// build takes the reader alone.
#include "cloud/loopback.hpp"
#include "util/text.hpp"

namespace vedeve::cloud::oauth {

Callback parse_callback(const util::Url& url, std::string_view state) {
    if (url.pathname() != kCallbackPath) return {};
    std::optional<std::string> given_state, code, error, description;
    for (auto& [name, value] : util::form_pairs(url.query.value_or(""))) {
        std::optional<std::string>* slot = name == "state"               ? &given_state
                                           : name == "code"              ? &code
                                           : name == "error"             ? &error
                                           : name == "error_description" ? &description
                                                                         : nullptr;
        if (slot && !*slot) *slot = std::move(value);
    }
    if (!given_state || *given_state != state) return {};
    if (code) return {Callback::Kind::Code, std::move(*code)};
    if (description) return {Callback::Kind::Refusal, std::move(*description)};
    if (error) return {Callback::Kind::Refusal, std::move(*error)};
    return {Callback::Kind::Refusal, "access_denied"};
}

Callback read_request(std::string_view bytes, std::string_view state) {
    const std::string text = util::lossy_utf8(bytes.substr(0, kRequestLimit));
    std::string_view line(text);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("GET ")) return {};
    line.remove_prefix(4);
    const std::string_view target = line.substr(0, line.find(' '));
    // A request target never holds control characters; the address parser would drop tabs and
    // carriage returns silently, so "state=\r\rS" would read as "state=S".
    for (const char c : target)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return {};
    auto url = util::Url::parse("http://127.0.0.1" + std::string(target));
    if (!url) return {};
    return parse_callback(*url, state);
}

}  // namespace vedeve::cloud::oauth
