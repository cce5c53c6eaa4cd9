/*
 * Parses and orders semantic versions. Version::parse cuts the text from the right, first the
 * build part, then the pre-release, and what is left must be three numbers. The helpers check each
 * dot-separated piece, and the first failure ends the parse with its message. compare relies on
 * that checked form: it can order numeric identifiers by length because none has a leading zero.
 */
#include "updater/version.hpp"

#include <algorithm>
#include <charconv>

namespace vedeve::updater {
namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Empty parts are kept so that callers can refuse them: "1..2" gives "1", "" and "2", and an empty
// text gives one empty part. The views point into the caller's text.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        s.remove_prefix(dot + 1);
    }
}

Result<std::uint64_t, std::string> number(std::string_view s) {
    if (!all_digits(s)) return Err(std::string("a version number must be digits"));
    if (s.size() > 1 && s[0] == '0') return Err(std::string("a version number has no leading zero"));
    std::uint64_t n = 0;
    // Digits alone may still not fit 64 bits: 18446744073709551616 is refused here, not wrapped to
    // 0.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return Err(std::string("a version number is too large"));
    return n;
}

// Identifiers of a pre-release or build part: non-empty, [0-9A-Za-z-]; numeric pre-release
// identifiers without a leading zero.
Result<std::vector<std::string>, std::string> identifiers(std::string_view s, bool pre) {
    std::vector<std::string> out;
    for (auto id : split_dots(s)) {
        if (id.empty()) return Err(std::string("an identifier is empty"));
        if (!identifier_chars(id)) return Err(std::string("an identifier holds a character other than [0-9A-Za-z-]"));
        // "rc.01" is refused as a pre-release but passes as a build part, which compare ignores.
        if (pre && all_digits(id) && id.size() > 1 && id[0] == '0')
            return Err(std::string("a numeric identifier has no leading zero"));
        out.emplace_back(id);
    }
    return out;
}

// Compares numbers of any length without converting them: "9" sorts before "10" by size, where
// plain text order would put "10" first.
int compare_identifier(const std::string& a, const std::string& b) {
    bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        // Without leading zeros, the longer number is the larger.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b);
    }
    if (an != bn) return an ? -1 : 1;  // numeric identifiers sort first
    return a.compare(b);
}

}  // namespace

Result<Version, std::string> Version::parse(std::string_view text) {
    Version v;
    // The '+' is sought first because a build part may hold '-': "1.0.0+a-b" has the build "a-b"
    // and no pre-release.
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        if (auto build = identifiers(text.substr(plus + 1), false); !build) return Err(build.error());
        v.build = std::string(text.substr(plus + 1));
        text = text.substr(0, plus);
    }
    // Only the first '-' separates; later ones belong to identifiers, so "1.0.0-rc-1.2" gives
    // "rc-1" and "2".
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        v.pre = TRY(identifiers(text.substr(dash + 1), true));
        text = text.substr(0, dash);
    }
    auto core = split_dots(text);
    if (core.size() != 3) return Err(std::string("expected MAJOR.MINOR.PATCH"));
    v.major = TRY(number(core[0]));
    v.minor = TRY(number(core[1]));
    v.patch = TRY(number(core[2]));
    return v;
}

int compare(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i)
        if (int c = compare_identifier(a.pre[i], b.pre[i])) return c < 0 ? -1 : 1;
    // The shared identifiers are equal here, so the shorter list sorts first: 1.0.0-rc before
    // 1.0.0-rc.1.
    if (a.pre.size() == b.pre.size()) return 0;
    return a.pre.size() < b.pre.size() ? -1 : 1;
}

}  // namespace vedeve::updater
