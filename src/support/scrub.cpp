#include "support/scrub.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "util/text.hpp"

namespace vedeve::support {
namespace {

constexpr auto npos = std::string_view::npos;
constexpr std::string_view kPathLabel = "[path]";
constexpr std::string_view kEmailLabel = "[e-mail]";
constexpr std::string_view kSecretLabel = "[redacted]";
constexpr std::size_t kShortestNeedle = 4;
// A replaced path ends at the first of these, and never runs past its own line.
constexpr std::array<std::string_view, 7> kTerminators = {": ", "\"", "'", ")", "]", "\n", "\r"};

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(char c) { return ascii_letter(c) || ascii_digit(c); }
bool non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool blank_or_control(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }
bool one_of(char c, std::string_view set) { return set.find(c) != npos; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals_at(std::string_view s, std::size_t p, std::string_view word) {
    if (p + word.size() > s.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (ascii_lower(s[p + i]) != word[i]) return false;
    return true;
}

// One thing to replace: where it starts, where it ends (npos: at the next terminator) and its label.
struct Found {
    std::size_t at = npos;
    std::size_t end = npos;
    std::string_view label;
};

// The next place at or after a position where one kind of thing is found in the text, kept while
// the scrub has not passed it. The scrub only moves forward, so each kind is searched for over the
// text once in all, not once per span replaced: a text with many paths stays linear. Every finder
// below looks back from what it finds no further than the position it was asked from, and ahead
// only over what it then reports or what the next search skips anyway.
class NextFound {
public:
    template <class Find>
    const Found& at_or_after(std::size_t from, Find&& find) {
        if (!known_ || (found_.at != npos && found_.at < from)) {
            found_ = find(from);
            known_ = true;
        }
        return found_;
    }

private:
    bool known_ = false;
    Found found_;
};

// ---- absolute paths ----

// "C:/" or "C:\".
bool drive_at(std::string_view s, std::size_t p) {
    return p + 3 <= s.size() && ascii_letter(s[p]) && s[p + 1] == ':' && (s[p + 2] == '/' || s[p + 2] == '\\');
}

// A byte that can follow the slash that starts a path: not a blank, a control or another slash
// ("://" and "//" begin an address's host, not a path), nor what closes a quote or a bracket.
bool name_byte(char c) { return !blank_or_control(c) && !one_of(c, "/\\\"')]>"); }

// The byte before a path: anything but what continues a word or a relative path ("DCIM/a.jpg",
// "./a", "and/or", "é/x", "</b>").
bool before_path(char c) { return !ascii_alnum(c) && !non_ascii(c) && !one_of(c, "/\\._-<"); }

// Whether an absolute path starts at `p`: a slash or two backslashes (a network path) at the start
// of the text or after any other byte that may come before a path, or a drive after anything but
// an ASCII letter or digit.
bool path_at(std::string_view s, std::size_t p) {
    if (drive_at(s, p)) return p == 0 || !ascii_alnum(s[p - 1]);
    std::size_t name = p + 1;
    if (s[p] == '\\' && p + 1 < s.size() && s[p + 1] == '\\')
        name = p + 2;
    else if (s[p] != '/')
        return false;
    return name < s.size() && name_byte(s[name]) && (p == 0 || before_path(s[p - 1]));
}

Found next_path(std::string_view s, std::size_t from) {
    for (std::size_t p = from; p < s.size(); ++p)
        if (path_at(s, p)) return {p, npos, kPathLabel};
    return {};
}

// ---- addresses: the user part of a URL, and a file URL's path ----

bool scheme_byte(char c) { return ascii_alnum(c) || one_of(c, "+.-"); }
// Where an address's host part ends.
bool authority_end(char c) { return blank_or_control(c) || one_of(c, "/?#\"'<>`\\"); }

Found next_address(std::string_view s, std::size_t from) {
    for (std::size_t colon = s.find("://", from); colon != npos; colon = s.find("://", colon + 1)) {
        std::size_t start = colon;
        while (start > from && scheme_byte(s[start - 1])) --start;
        while (start < colon && !ascii_letter(s[start])) ++start;
        // One letter before ":" is a drive, not a scheme.
        if (colon - start < 2) continue;
        const std::size_t host = colon + 3;
        std::size_t end = host;
        std::size_t at_sign = npos;
        for (; end < s.size() && !authority_end(s[end]); ++end)
            if (s[end] == '@') at_sign = end;
        if (at_sign != npos && at_sign > host) return {host, at_sign, kSecretLabel};
        if (colon - start == 4 && iequals_at(s, start, "file") && end < s.size() && s[end] == '/')
            return {end, npos, kPathLabel};
    }
    return {};
}

// ---- e-mail addresses (and a user and password before a host without a scheme) ----

bool local_byte(char c) { return ascii_alnum(c) || non_ascii(c) || one_of(c, "._%+-:"); }
bool host_byte(char c) { return ascii_alnum(c) || non_ascii(c) || c == '-' || c == '.'; }

Found next_email(std::string_view s, std::size_t from) {
    for (std::size_t at_sign = s.find('@', from); at_sign != npos; at_sign = s.find('@', at_sign + 1)) {
        std::size_t start = at_sign;
        bool user_and_password = false;
        while (start > from && local_byte(s[start - 1])) {
            --start;
            if (s[start] == ':') user_and_password = true;
        }
        std::size_t end = at_sign + 1;
        while (end < s.size() && host_byte(s[end])) ++end;
        while (end > at_sign + 1 && (s[end - 1] == '.' || s[end - 1] == '-')) --end;
        if (start == at_sign || end == at_sign + 1) continue;
        if (user_and_password) return {start, at_sign, kSecretLabel};
        // A domain: a dot, and a last label with a letter.
        const auto host = s.substr(at_sign + 1, end - at_sign - 1);
        const auto dot = host.rfind('.');
        if (dot == npos || dot == 0) continue;
        const auto last = host.substr(dot + 1);
        if (std::any_of(last.begin(), last.end(), ascii_letter)) return {start, end, kEmailLabel};
    }
    return {};
}

// ---- "Bearer" and "Basic" credentials ----

bool token68_byte(char c) { return ascii_alnum(c) || one_of(c, "-._~+/%"); }

Found next_scheme_credential(std::string_view s, std::size_t from) {
    for (std::size_t p = from; p < s.size(); ++p) {
        if (ascii_lower(s[p]) != 'b' || (p > 0 && ascii_alnum(s[p - 1]))) continue;
        std::size_t after = npos;
        if (iequals_at(s, p, "bearer"))
            after = p + 6;
        else if (iequals_at(s, p, "basic"))
            after = p + 5;
        if (after == npos || after >= s.size() || (s[after] != ' ' && s[after] != '\t')) continue;
        std::size_t start = after;
        while (start < s.size() && (s[start] == ' ' || s[start] == '\t')) ++start;
        std::size_t end = start;
        while (end < s.size() && token68_byte(s[end])) ++end;
        while (end < s.size() && s[end] == '=') ++end;
        if (end > start) return {start, end, kSecretLabel};
    }
    return {};
}

// ---- values of credential-like keys: "token=…" in a query or a form, "\"password\": \"…\"" ----

bool key_byte(char c) { return ascii_alnum(c) || one_of(c, "_.-"); }
bool value_byte(char c) { return !blank_or_control(c) && !one_of(c, "&;,\"'<>#)]}"); }

// A key whose last word (after "_", "-" or ".") is a word for a secret ("access_token",
// "X-Amz-Signature", "code", "code_verifier"), or which, run together and lower-cased, ends in
// one ("clientSecret", "apiKey"); "token_type" or "expires_in" are not.
bool credential_key(std::string_view key) {
    static constexpr std::array<std::string_view, 21> kWords = {
        "token",      "key",         "secret", "code",          "signature", "sig",     "password",
        "passwd",     "pwd",         "pass",   "passphrase",    "credential", "credentials", "auth",
        "authorization", "cookie",   "session", "sessionid",    "otp",       "jwt",     "verifier"};
    static constexpr std::array<std::string_view, 9> kEndings = {
        "token", "secret", "password", "signature", "credential", "apikey", "accesskey", "privatekey", "sessionid"};
    const auto split = key.find_last_of("_.-");
    std::string last(split == npos ? key : key.substr(split + 1));
    std::string joined;
    for (char& c : last) c = ascii_lower(c);
    for (char c : key)
        if (!one_of(c, "_.-")) joined += ascii_lower(c);
    if (std::find(kWords.begin(), kWords.end(), last) != kWords.end()) return true;
    return std::any_of(kEndings.begin(), kEndings.end(), [&](std::string_view e) { return joined.ends_with(e); });
}

// The value's span after its first byte at `v`: inside quotes up to the closing quote (or the
// line's end), otherwise over value bytes.
std::pair<std::size_t, std::size_t> value_span(std::string_view s, std::size_t v) {
    if (v < s.size() && (s[v] == '"' || s[v] == '\'')) {
        const char quote = s[v];
        std::size_t end = v + 1;
        while (end < s.size() && s[end] != quote && s[end] != '\n' && s[end] != '\r') end += s[end] == '\\' ? 2 : 1;
        return {v + 1, std::min(end, s.size())};
    }
    std::size_t end = v;
    while (end < s.size() && value_byte(s[end])) ++end;
    return {v, end};
}

Found next_credential_value(std::string_view s, std::size_t from) {
    for (std::size_t p = s.find_first_of("=:", from); p != npos; p = s.find_first_of("=:", p + 1)) {
        std::size_t key_end = p;
        std::size_t value = p + 1;
        if (s[p] == ':') {
            // Only the quoted key of a JSON object: "key": "value".
            while (key_end > from && s[key_end - 1] == ' ') --key_end;
            if (key_end == from || s[key_end - 1] != '"') continue;
            --key_end;
            while (value < s.size() && s[value] == ' ') ++value;
            if (value >= s.size() || s[value] != '"') continue;
        }
        std::size_t key_start = key_end;
        while (key_start > from && key_byte(s[key_start - 1])) --key_start;
        if (key_start == key_end || (s[p] == ':' && (key_start == from || s[key_start - 1] != '"'))) continue;
        if (!credential_key(s.substr(key_start, key_end - key_start))) continue;
        const auto [start, end] = value_span(s, value);
        if (end > start) return {start, end, kSecretLabel};
    }
    return {};
}

}  // namespace

std::vector<Replacement> replacements(const std::string& source, const std::vector<std::string>& destinations,
                                      const std::optional<std::string>& home) {
    std::vector<Replacement> list;
    list.push_back({source, "[source]"});
    for (std::size_t i = 0; i < destinations.size(); ++i)
        list.push_back({destinations[i], "[backup " + std::to_string(i + 1) + "]"});
    if (home && !home->empty() && util::lossy_utf8(*home) == *home) list.push_back({*home, "~"});
    return list;
}

std::optional<std::string> home_from_env() {
    const char* home = std::getenv("HOME");
    if (!home) return std::nullopt;
    return std::string(home);
}

std::string file_name_of(std::string_view rel_path) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= rel_path.size()) {
        auto slash = rel_path.find('/', start);
        auto end = slash == std::string_view::npos ? rel_path.size() : slash;
        auto part = rel_path.substr(start, end - start);
        // Empty and "." components are not components at all; ".." is one, but not a name.
        if (!part.empty() && part != ".") last = part;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (last.empty() || last == "..") return "file";
    return util::lossy_utf8(last);
}

std::string scrub(std::string_view text, const std::vector<Replacement>& list) {
    std::vector<NextFound> needles(list.size());
    // The other kinds, in the order that wins when two start at the same byte.
    std::array<NextFound, 5> kinds;
    using Finder = Found (*)(std::string_view, std::size_t);
    static constexpr std::array<Finder, 5> kFinders = {next_path, next_address, next_email, next_scheme_credential,
                                                       next_credential_value};
    std::array<NextFound, kTerminators.size()> terminators;
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        Found best;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto& r = list[i];
            if (r.needle.size() < kShortestNeedle) continue;
            const auto& found = needles[i].at_or_after(pos, [&](std::size_t from) {
                return Found{text.find(r.needle, from), npos, r.label};
            });
            if (found.at < best.at) best = found;
        }
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            const auto& found = kinds[i].at_or_after(pos, [&](std::size_t from) { return kFinders[i](text, from); });
            if (found.at < best.at) best = found;
        }
        if (best.at == npos) {
            out.append(text.substr(pos));
            return out;
        }
        out.append(text.substr(pos, best.at - pos));
        out.append(best.label);
        // A path's span ends at the first terminator after its first byte, or at the end. The
        // first byte is never a terminator for the paths and needles here; skipping it keeps the
        // loop moving even for a home folder that starts with one. The other kinds end where
        // their finder says, always past their first byte.
        std::size_t end = best.end;
        if (end == npos) {
            end = text.size();
            for (std::size_t i = 0; i < kTerminators.size(); ++i) {
                const auto& found = terminators[i].at_or_after(best.at + 1, [&](std::size_t from) {
                    return Found{text.find(kTerminators[i], from), npos, {}};
                });
                if (found.at < end) end = found.at;
            }
        }
        pos = end;
    }
}

}  // namespace vedeve::support
