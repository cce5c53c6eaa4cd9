#include "support/scrub.hpp"

#include <array>
#include <cstdlib>

#include "util/text.hpp"

namespace vedeve::support {
namespace {

constexpr std::string_view kPathLabel = "[path]";
constexpr std::size_t kShortestNeedle = 4;
constexpr std::array<std::string_view, 5> kTerminators = {": ", "\"", "'", ")", "]"};

// Prefixes of absolute paths that are not in the list: user and volume folders of every desktop
// system, and the places Linux mounts cards and drives.
constexpr std::array<std::string_view, 7> kRootPrefixes = {"/Users/", "/Volumes/", "/home/",      "\\\\",
                                                           "/media/", "/run/media/", "/mnt/"};

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_alnum(char c) { return ascii_letter(c) || (c >= '0' && c <= '9'); }

// "C:/" or "C:\".
bool drive_at(std::string_view s, std::size_t p) {
    return p + 3 <= s.size() && ascii_letter(s[p]) && s[p + 1] == ':' && (s[p + 2] == '/' || s[p + 2] == '\\');
}

bool root_at(std::string_view s, std::size_t p) {
    for (auto prefix : kRootPrefixes)
        if (s.substr(p).starts_with(prefix)) return true;
    return false;
}

// Where the first absolute path starts: at 0 on any prefix; later only after a blank or a quote
// (root prefixes), or after anything but an ASCII letter or digit (drive form).
std::optional<std::size_t> path_start(std::string_view s) {
    for (std::size_t p = 0; p < s.size(); ++p) {
        if (p == 0) {
            if (root_at(s, 0) || drive_at(s, 0)) return 0;
            continue;
        }
        const char before = s[p - 1];
        if (root_at(s, p) && (before == ' ' || before == '"' || before == '\'')) return p;
        if (drive_at(s, p) && !ascii_alnum(before)) return p;
    }
    return std::nullopt;
}

// The end of a span starting at `from`: the first terminator after its first byte, or the end.
// The first byte is never a terminator for the paths and needles here; skipping it keeps the
// loop moving even for a home folder that starts with one.
std::size_t span_end(std::string_view s, std::size_t from) {
    std::size_t end = s.size();
    for (auto t : kTerminators) {
        auto at = s.find(t, from + 1);
        if (at != std::string_view::npos && at < end) end = at;
    }
    return end;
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
    std::string out;
    std::string_view rest = text;
    for (;;) {
        std::optional<std::size_t> at;
        std::string_view label;
        for (const auto& r : list) {
            if (r.needle.size() < kShortestNeedle) continue;
            auto found = rest.find(r.needle);
            if (found != std::string_view::npos && (!at || found < *at)) {
                at = found;
                label = r.label;
            }
        }
        if (auto path = path_start(rest); path && (!at || *path < *at)) {
            at = path;
            label = kPathLabel;
        }
        if (!at) {
            out.append(rest);
            return out;
        }
        out.append(rest.substr(0, *at));
        out.append(label);
        rest.remove_prefix(span_end(rest, *at));
    }
}

}  // namespace vedeve::support
