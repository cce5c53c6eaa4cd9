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

// Whether an absolute path starts at `p`: at the start of what is left any prefix counts; later a
// root prefix only after a blank or a quote, and a drive only after anything but an ASCII letter
// or digit.
bool path_at(std::string_view s, std::size_t p, bool at_start) {
    if (at_start) return root_at(s, p) || drive_at(s, p);
    const char before = s[p - 1];
    return (root_at(s, p) && (before == ' ' || before == '"' || before == '\'')) ||
           (drive_at(s, p) && !ascii_alnum(before));
}

// The next place at or after a position where one kind of thing is found in the text, kept while
// the scrub has not passed it. The scrub only moves forward, so each kind is searched for over the
// text once in all, not once per path replaced: a text with many paths stays linear.
class NextFound {
public:
    template <class Find>
    std::size_t at_or_after(std::size_t from, Find&& find) {
        if (!known_ || (at_ != std::string_view::npos && at_ < from)) {
            at_ = find(from);
            known_ = true;
        }
        return at_;
    }

private:
    bool known_ = false;
    std::size_t at_ = std::string_view::npos;
};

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
    NextFound later_path;
    std::array<NextFound, kTerminators.size()> terminators;
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::optional<std::size_t> at;
        std::string_view label;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto& r = list[i];
            if (r.needle.size() < kShortestNeedle) continue;
            auto found = needles[i].at_or_after(pos, [&](std::size_t from) { return text.find(r.needle, from); });
            if (found != std::string_view::npos && (!at || found < *at)) {
                at = found;
                label = r.label;
            }
        }
        std::size_t path = std::string_view::npos;
        if (pos < text.size() && path_at(text, pos, true)) {
            path = pos;
        } else {
            path = later_path.at_or_after(pos + 1, [&](std::size_t from) {
                for (std::size_t p = from; p < text.size(); ++p)
                    if (path_at(text, p, false)) return p;
                return std::string_view::npos;
            });
        }
        if (path != std::string_view::npos && (!at || path < *at)) {
            at = path;
            label = kPathLabel;
        }
        if (!at) {
            out.append(text.substr(pos));
            return out;
        }
        out.append(text.substr(pos, *at - pos));
        out.append(label);
        // The span ends at the first terminator after its first byte, or at the end. The first
        // byte is never a terminator for the paths and needles here; skipping it keeps the loop
        // moving even for a home folder that starts with one.
        std::size_t end = text.size();
        for (std::size_t i = 0; i < kTerminators.size(); ++i) {
            auto found = terminators[i].at_or_after(*at + 1,
                                                    [&](std::size_t from) { return text.find(kTerminators[i], from); });
            if (found != std::string_view::npos && found < end) end = found;
        }
        pos = end;
    }
}

}  // namespace vedeve::support
