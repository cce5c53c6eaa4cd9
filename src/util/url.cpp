/*
 * Turns URL text into a Url and back with the URL Standard's state machine. Both parse overloads
 * go to parse_against, which walks the input byte by byte, fills the parts of the Url and takes
 * what a relative reference leaves out from the base. Hosts go through parse_host, which picks the
 * IPv6, IPv4, domain or opaque form and returns normalised text. Percent-encoding is applied while
 * parsing, so href and pathname only join stored parts and same_origin can compare them directly.
 */
#include "util/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace vedeve::util {

namespace {

constexpr char kEnd = '\0';  // stands for the end of input in the state machine

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The schemes listed here are also the ones is_special accepts, together with file, and the ones
// same_origin can compare. Adding a scheme therefore changes how its slashes, host and empty path
// are parsed as well as its port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

// Percent-encode sets of the standard.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Works on bytes, so each byte of a non-ASCII character is above 0x7E and gets its own escape in
// every set; é becomes %C3%A9. The percent sign is in no set, so escapes already in the input pass
// through, and encoding a result again with the same set changes nothing.
bool in_set(unsigned char c, Set set) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case Set::C0: return false;
        case Set::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case Set::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case Set::SpecialQuery: return in_set(c, Set::Query) || c == '\'';
        case Set::Path: return in_set(c, Set::Query) || c == '?' || c == '`' || c == '{' || c == '}';
        case Set::Userinfo:
            return in_set(c, Set::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                   (c >= '[' && c <= '^') || c == '|';
    }
    return false;
}

void encode_into(std::string& out, char c, Set set) {
    auto u = static_cast<unsigned char>(c);
    if (in_set(u, set)) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", u);
        out += buf;
    } else {
        out += c;
    }
}

std::string percent_decode(std::string_view in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
            out += static_cast<char>(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

bool forbidden_host(char c) {
    switch (c) {
        case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

bool forbidden_domain(char c) {
    auto u = static_cast<unsigned char>(c);
    // Runs on the domain after percent decoding, so a percent sign still present, for instance
    // from %25, makes the host invalid.
    return forbidden_host(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// ---- IPv4 ----

std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    // Reads one dotted part as hex after 0x, octal after a leading 0, else decimal. An empty part
    // has no value, but a bare 0x counts as 0. A digit too large for the radix fails, so 010 is 8
    // while 08 is no number.
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : s) {
        int d;
        if (is_digit(c)) d = c - '0';
        else if (radix == 16 && is_hex(c)) d = lower_ascii(c) - 'a' + 10;
        else return std::nullopt;
        if (d >= radix) return std::nullopt;
        v = v * radix + d;
        if (v > (1ull << 40)) v = (1ull << 40);  // far beyond any valid part; keeps the sum exact
    }
    return v;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The loop runs one step past the last character, so there is at least one part and callers
    // may use back() without a check; a trailing dot gives an empty last part.
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '.') {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

bool ends_in_number(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
           ipv4_number(last).has_value();
}

Result<std::string, std::string> parse_ipv4(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return Err(std::string("invalid IPv4 address"));
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return Err(std::string("invalid IPv4 address"));
        numbers.push_back(*n);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return Err(std::string("invalid IPv4 address"));
    // The last number fills all the bytes the earlier ones leave free, so its limit depends on the
    // count: four numbers give 256, two give 2^24, one gives 2^32. For 127.1 the address starts as
    // 1, then 127 shifted by 24 bits is added, and the result is 127.0.0.1.
    std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return Err(std::string("invalid IPv4 address"));
    std::uint64_t addr = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) addr += numbers[i] << (8 * (3 - i));
    return std::to_string((addr >> 24) & 255) + "." + std::to_string((addr >> 16) & 255) + "." +
           std::to_string((addr >> 8) & 255) + "." + std::to_string(addr & 255);
}

// ---- IPv6 ----

Result<std::string, std::string> parse_ipv6(std::string_view in) {
    const auto fail = [] { return Err(std::string("invalid IPv6 address")); };
    std::array<std::uint16_t, 8> a{};
    // piece is the index of the next 16-bit piece to fill; compress is the index just after the ::
    // or -1 if there was none. The :: uses up one piece itself, so it stands for at least one zero
    // piece.
    int piece = 0;
    int compress = -1;
    size_t p = 0;
    auto at = [&](size_t i) { return i < in.size() ? in[i] : kEnd; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail();
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEnd) {
        if (piece == 8) return fail();
        if (at(p) == ':') {
            if (compress != -1) return fail();
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && is_hex(at(p))) {
            char c = lower_ascii(at(p));
            value = value * 16 + (is_digit(c) ? c - '0' : c - 'a' + 10);
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return fail();
            // The digits just read as hex were the first decimal part, so go back and read them
            // again as decimal. The address fills two pieces, hence at most six may come before
            // it.
            p -= length;
            if (piece > 6) return fail();
            int seen = 0;
            while (at(p) != kEnd) {
                int v4 = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4) ++p;
                    else return fail();
                }
                if (!is_digit(at(p))) return fail();
                while (is_digit(at(p))) {
                    int n = at(p) - '0';
                    if (v4 == -1) v4 = n;
                    else if (v4 == 0) return fail();
                    else v4 = v4 * 10 + n;
                    if (v4 > 255) return fail();
                    ++p;
                }
                a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return fail();
            break;
        } else if (at(p) == ':') {
            ++p;
            if (at(p) == kEnd) return fail();
        } else if (at(p) != kEnd) {
            return fail();
        }
        a[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        // Moves the pieces read after the :: to the end, last one first, leaving zeros in the gap.
        // For ::1, piece is 2 and compress is 1, so one swap takes the 1 from a[1] to a[7].
        // Without a :: all eight pieces must be present.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(a[piece], a[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail();
    }
    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        // best_len starts at 1, so a lone zero piece is not shortened, and the strict comparison
        // keeps the earlier of two equal runs.
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) continue;
        ignore0 = false;
        if (best == i) {
            // The piece before the run has already written its own colon, so one more completes
            // the :: and only a run at the start needs both. A 1, six zeros and a 1 give "1:",
            // then ":", then "1".
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char buf[8];
        std::snprintf(buf, sizeof buf, "%x", a[i]);
        out += buf;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// ---- hosts ----

Result<std::string, std::string> domain_to_ascii(const std::string& domain) {
    UErrorCode status = U_ZERO_ERROR;
    static UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                             UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                         &status);
    if (!idna) return Err(std::string("international domain names are not supported"));
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    // ICU writes into this fixed space and reports a failure if the result does not fit, which
    // then counts as an invalid domain; n gives the real length for the resize.
    std::string out(domain.size() * 4 + 64, '\0');
    status = U_ZERO_ERROR;
    int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
    // Hyphen placement and DNS lengths are not checked by the URL Standard.
    const uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                             UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return Err(std::string("invalid domain"));
    out.resize(static_cast<size_t>(n));
    if (out.empty()) return Err(std::string("empty host"));
    return out;
}

// Returns the form that Url stores: IPv6 in brackets, IPv4 as four decimal numbers, a domain in
// lower-case ASCII. For a non-special scheme other hosts are only checked and escaped, and may be
// empty. The order in the special branch matters: escapes are decoded before the domain mapping,
// and the number test sees the mapped text, so digits written as escapes or in full-width form
// still count as IPv4.
Result<std::string, std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return Err(std::string("invalid IPv6 address"));
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        for (char c : input)
            if (forbidden_host(c)) return Err(std::string("forbidden host code point"));
        std::string out;
        for (char c : input) encode_into(out, c, Set::C0);
        return out;
    }
    std::string ascii = TRY(domain_to_ascii(percent_decode(input)));
    for (char c : ascii)
        if (forbidden_domain(c)) return Err(std::string("forbidden domain code point"));
    if (ends_in_number(ascii)) return parse_ipv4(ascii);
    return ascii;
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

// Compares in lower case so %2E and %2e match alike; the escaped forms reach this test because
// path encoding leaves percent signs alone.
bool double_dot(std::string_view s) {
    std::string l;
    for (char c : s) l += lower_ascii(c);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, Relative, RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, PathOrAuthority,
    Authority, Host, Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment
};

}  // namespace

bool Url::special() const { return is_special(scheme); }

std::optional<std::uint16_t> Url::effective_port() const { return port ? port : default_port(scheme); }

// Credentials, path, query and fragment do not count. Two identical file URLs are not of the same
// origin, since file has no default port. Comparing effective ports makes a missing port equal to
// the scheme's default.
bool Url::same_origin(const Url& other) const {
    if (!default_port(scheme) || !default_port(other.scheme)) return false;  // opaque origins
    return scheme == other.scheme && host == other.host && effective_port() == other.effective_port();
}

// Each segment brings its leading slash, so a trailing slash is an empty last segment: "a"
// followed by "" gives /a/. An opaque path is kept whole in the first element.
std::string Url::pathname() const {
    if (opaque_path) return path.empty() ? std::string() : path.front();
    std::string out;
    for (const auto& seg : path) out += "/" + seg;
    return out;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
        // Without a host, a path that starts with an empty segment would print two slashes after
        // the scheme and be parsed back as a host. Segments "" and "x" under scheme a give
        // a:/.//x, and the parser drops the single dot again.
        out += "/.";
    }
    out += pathname();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

Result<Url, std::string> Url::parse(std::string_view raw) { return parse_against(raw, nullptr); }

Result<Url, std::string> Url::parse(std::string_view raw, const Url& base) { return parse_against(raw, &base); }

// base may be null. The states Relative and RelativeSlash use it unchecked because they are
// reached only after a test that it is set; a new transition into them must keep that rule.
Result<Url, std::string> Url::parse_against(std::string_view raw, const Url* base) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string input;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    Url url;
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const auto fail = [](const char* why) { return Err(std::string(why)); };

    // p == input.size() stands for the end of input; a state that steps back (--p) at the end
    // makes the next state see the end again.
    for (size_t p = 0; p <= input.size(); ++p) {
        const char c = p < input.size() ? input[p] : kEnd;
        // A NUL byte in the input has the same value as kEnd, so the end is told by position and
        // not by c.
        const bool eof = p >= input.size();
        const auto remaining = [&](size_t i) { return p + i < input.size() ? input[p + i] : kEnd; };
        // A reference without its own path keeps the base's path and query up to what it brings:
        // a query, a fragment, or a path that replaces the base's last segment.
        const auto rest_of_base = [&] {
            url.path = base->path;
            url.query = base->query;
            if (!eof && c == '?') {
                url.query = "";
                state = State::Query;
            } else if (!eof && c == '#') {
                url.fragment = "";
                state = State::Fragment;
            } else if (!eof) {
                // The base's query belongs to the path being replaced, so it goes along with the
                // last segment: c against /a/b?q gives /a/c.
                url.query.reset();
                if (!url.path.empty()) url.path.pop_back();
                state = State::Path;
                --p;
            }
        };
        switch (state) {
            case State::SchemeStart:
                if (!eof && is_alpha(c)) {
                    buffer += lower_ascii(c);
                    state = State::Scheme;
                } else if (base) {
                    state = State::NoScheme;
                    --p;
                } else {
                    return fail("relative URL without a base");
                }
                break;
            case State::Scheme:
                if (!eof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
                    buffer += lower_ascii(c);
                } else if (!eof && c == ':') {
                    url.scheme = buffer;
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = State::File;
                    } else if (url.special() && base && base->scheme == url.scheme) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (url.special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining(1) == '/') {
                        state = State::PathOrAuthority;
                        ++p;
                    } else {
                        url.opaque_path = true;
                        // OpaquePath writes to the first element, so it must exist even if nothing
                        // follows the colon.
                        url.path.emplace_back();
                        state = State::OpaquePath;
                    }
                } else if (base) {
                    // Not a scheme after all: start over as a reference relative to the base.
                    buffer.clear();
                    state = State::NoScheme;
                    // The loop's ++p wraps this to 0, so the whole input is read again: a/b fails
                    // as a scheme at the slash and is then taken as a path.
                    p = static_cast<size_t>(-1);
                } else {
                    return fail("relative URL without a base");
                }
                break;
            case State::NoScheme:
                // A base with an opaque path has no segments to resolve against, so it accepts
                // only a reference that starts with #; even an empty one fails.
                if (!base || (base->opaque_path && (eof || c != '#'))) return fail("relative URL without a base");
                if (base->opaque_path) {
                    url.scheme = base->scheme;
                    url.opaque_path = true;
                    url.path = base->path;
                    url.query = base->query;
                    url.fragment = "";
                    state = State::Fragment;
                } else {
                    state = base->scheme == "file" ? State::File : State::Relative;
                    --p;
                }
                break;
            case State::SpecialRelativeOrAuthority:
                if (c == '/' && remaining(1) == '/') {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = State::Relative;
                    --p;
                }
                break;
            case State::Relative:
                url.scheme = base->scheme;
                if (!eof && (c == '/' || (url.special() && c == '\\'))) {
                    state = State::RelativeSlash;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    rest_of_base();
                }
                break;
            case State::RelativeSlash:
                if (url.special() && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    state = State::Path;
                    --p;
                }
                break;
            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && remaining(1) == '/') ++p;
                else --p;
                break;
            case State::SpecialAuthorityIgnoreSlashes:
                if (eof || (c != '/' && c != '\\')) {
                    state = State::Authority;
                    --p;
                }
                break;
            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::Authority:
                if (c == '@' && !eof) {
                    // An earlier @ was part of the credentials after all, so it is put back in
                    // escaped form: for u@v@h the user name becomes u, then u%40v, and h is the
                    // host. Only the first colon ends the user name; password_token_seen stays set
                    // across later @ signs, so what follows goes to the password.
                    if (at_sign_seen) buffer = "%40" + buffer;
                    at_sign_seen = true;
                    for (char b : buffer) {
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        encode_into(password_token_seen ? url.password : url.username, b, Set::Userinfo);
                    }
                    buffer.clear();
                } else if (eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return fail("credentials without a host");
                    // Goes back to just before the buffered text, with 1 more for the loop's ++p,
                    // so Host reads the same characters again. This must come before the clear,
                    // since the distance is the buffer's length.
                    p -= buffer.size() + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += c;
                }
                break;
            case State::Host:
                if (!eof && c == ':' && !inside_brackets) {
                    if (buffer.empty()) return fail("missing host");
                    url.host = TRY(parse_host(buffer, url.special()));
                    buffer.clear();
                    state = State::Port;
                } else if (eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    --p;
                    if (url.special() && buffer.empty()) return fail("missing host");
                    url.host = TRY(parse_host(buffer, url.special()));
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += c;
                }
                break;
            case State::Port:
                if (!eof && is_digit(c)) {
                    buffer += c;
                } else if (eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    if (!buffer.empty()) {
                        unsigned long port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<unsigned long>(d - '0');
                            // Tested after each digit, so the sum cannot overflow however long the
                            // text is; 00080 is read as 80.
                            if (port > 65535) return fail("invalid port");
                        }
                        if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
                        else url.port.reset();
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return fail("invalid port");
                }
                break;
            case State::File:
                url.scheme = "file";
                url.host = "";
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base && base->scheme == "file") {
                    url.host = base->host;
                    rest_of_base();
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    if (base && base->scheme == "file") url.host = base->host;
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileHost:
                if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (buffer.empty()) {
                        url.host = "";
                    } else {
                        std::string host = TRY(parse_host(buffer, true));
                        url.host = host == "localhost" ? "" : host;
                        buffer.clear();
                    }
                    state = State::PathStart;
                } else {
                    buffer += c;
                }
                break;
            case State::PathStart:
                if (url.special()) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?' && !eof) {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#' && !eof) {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (!eof) {
                    state = State::Path;
                    if (c != '/') --p;
                }
                break;
            case State::Path:
                if (eof || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
                    const bool slash = !eof && (c == '/' || (url.special() && c == '\\'));
                    // Dot segments are resolved as soon as they end. If no slash follows, an empty
                    // segment is added to keep the trailing slash: /a/b/.. drops b and gives /a/,
                    // while /a/../b gives /b. At the root there is nothing to drop, so the two
                    // dots have no effect.
                    if (double_dot(buffer)) {
                        if (!url.path.empty()) url.path.pop_back();
                        if (!slash) url.path.emplace_back();
                    } else if (single_dot(buffer)) {
                        if (!slash) url.path.emplace_back();
                    } else {
                        url.path.push_back(buffer);
                    }
                    buffer.clear();
                    if (!eof && c == '?') {
                        url.query = "";
                        state = State::Query;
                    } else if (!eof && c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    }
                } else {
                    encode_into(buffer, c, Set::Path);
                }
                break;
            case State::OpaquePath:
                if (!eof && c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (!eof && c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (!eof) {
                    encode_into(url.path.front(), c, Set::C0);
                }
                break;
            case State::Query:
                if (eof || c == '#') {
                    // The scheme picks the set: only special ones escape the apostrophe. Each
                    // state that switches to Query first sets url.query to an empty string, so the
                    // dereference holds; Fragment relies on the same rule for url.fragment.
                    for (char b : buffer) encode_into(*url.query, b, url.special() ? Set::SpecialQuery : Set::Query);
                    buffer.clear();
                    if (!eof) {
                        url.fragment = "";
                        state = State::Fragment;
                    }
                } else {
                    buffer += c;
                }
                break;
            case State::Fragment:
                if (!eof) encode_into(*url.fragment, c, Set::Fragment);
                break;
        }
    }
    return url;
}

}  // namespace vedeve::util
