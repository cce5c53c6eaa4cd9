/*
 * Groups planned files into shots, orders the shots and writes a new dest_rel for each file of a
 * shot that holds media. Files that share a folder and stem, in any ASCII letter case, form one
 * shot, so they get the same new stem and keep their own extensions. The naming pass joins the
 * template parts, cleans and cuts the result, then adds a numeric suffix until neither an earlier
 * shot nor a kept file holds that name. All kept targets must therefore be collected before the
 * first shot is named.
 */
#include "rename/apply.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "rename/clean_name.hpp"
#include "rename/name_cut.hpp"
#include "util/text.hpp"

namespace vedeve::rename {

namespace {

// Counted in characters, while kMaxNameBytes counts bytes. Both limits apply, since 150 characters
// can take up to 600 bytes in UTF-8.
constexpr std::size_t kMaxNameChars = 150;

// Pieces of a relative path: folder, stem and extension. A "." that starts the file name does not
// start an extension.
struct PathPieces {
    // The three views point into the path given to pieces, so that string must outlive them
    // unchanged.
    std::string_view folder;
    std::string_view stem;
    std::optional<std::string_view> ext;
};

PathPieces pieces(std::string_view rel) {
    PathPieces out;
    auto slash = rel.rfind('/');
    std::string_view name = rel;
    if (slash != std::string_view::npos) {
        out.folder = rel.substr(0, slash);
        name = rel.substr(slash + 1);
    }
    // The search covers the file name alone, so "a.b/c" has no extension. A name that ends in a
    // dot, such as "c.", gets an extension that is present but empty, which is why callers test
    // for both.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        out.stem = name;
    } else {
        out.stem = name.substr(0, dot);
        out.ext = name.substr(dot + 1);
    }
    return out;
}

struct Shot {
    std::vector<std::size_t> files;
    std::optional<std::int64_t> time;
    std::string sort_text;
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian), for any 64-bit day count.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Moves day 0 to 0000-03-01, so that a leap day ends its counted year. For 1970-01-01, z
    // becomes 719468, which gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence day 1 of
    // month 1; the last line then raises 1969 to 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

// The calendar date of wall-clock seconds read as UTC; nothing outside the calendar that dates
// are written in (years -262143 to 262142, as the capture readers use).
std::optional<std::string> date_text(std::int64_t at, DateFormat format) {
    std::int64_t days = at / 86400;
    // Division truncates toward zero, so times before 1970 need this step: at = -1 gives day 0 and
    // then -1, which is 1969-12-31.
    if (at % 86400 < 0) --days;
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    if (y < -262143 || y > 262142) return std::nullopt;
    char year[16];
    if (y >= 0 && y <= 9999)
        std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(y));
    else
        std::snprintf(year, sizeof year, "%+05lld", static_cast<long long>(y));
    char out[32];
    std::snprintf(out, sizeof out, format == DateFormat::Compact ? "%s%02u%02u" : "%s-%02u-%02u", year, m, d);
    return std::string(out);
}

std::string sequence_text(std::uint32_t number, std::uint8_t digits) {
    // The width is a minimum, not a limit: with 3 digits, 7 becomes 007 and 1234 stays 1234.
    const int width = digits == 0 ? 1 : std::min<int>(digits, 8);
    char out[16];
    std::snprintf(out, sizeof out, "%0*u", width, number);
    return out;
}

std::string_view trailing_digits(std::string_view stem) {
    std::size_t start = stem.size();
    while (start > 0 && stem[start - 1] >= '0' && stem[start - 1] <= '9') --start;
    return stem.substr(start);
}

std::string joined_parts(const Rename& rename, const Shot& shot, std::uint32_t number, std::string_view stem) {
    std::string out;
    for (const auto& part : rename.parts) {
        switch (part.kind) {
            case Part::Kind::Text: out += part.value; break;
            case Part::Kind::Name: out += util::trim_white_space(rename.name); break;
            case Part::Kind::Sequence: out += sequence_text(number, part.digits); break;
            case Part::Kind::Date: {
                // A shot without a capture time and a date outside the calendar range both end as
                // "undated".
                auto date = shot.time ? date_text(*shot.time, part.format) : std::nullopt;
                out += date ? *date : "undated";
                break;
            }
            case Part::Kind::Original: out += stem; break;
            case Part::Kind::Number: out += trailing_digits(stem); break;
        }
    }
    return out;
}

struct PairHash {
    std::size_t operator()(const std::pair<std::string, std::string>& p) const {
        return std::hash<std::string>()(p.first) * 31 + std::hash<std::string>()(p.second);
    }
};

}  // namespace

void apply(const Rename& rename, std::vector<db::NewFile>& files, const filter::Captures& captures) {
    std::map<std::pair<std::string, std::string>, Shot> groups;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto p = pieces(files[i].rel_path);
        groups[{ascii_lower(p.folder), ascii_lower(p.stem)}].files.push_back(i);
    }

    std::vector<Shot> shots;
    // Targets of the files that keep their source names (lower-cased): no renamed file may take one.
    std::unordered_set<std::string> kept_targets;
    for (auto& [key, shot] : groups) {
        // One file with a kind is enough to rename the whole group, including its files without
        // one.
        bool media = std::any_of(shot.files.begin(), shot.files.end(), [&](auto i) { return files[i].kind.has_value(); });
        if (!media) {
            for (auto i : shot.files) kept_targets.insert(ascii_lower(files[i].rel_path));
            continue;
        }
        for (auto i : shot.files) {
            auto found = captures.find(files[i].rel_path);
            if (found != captures.end() && (!shot.time || found->second.at < *shot.time)) shot.time = found->second.at;
            auto lowered = ascii_lower(files[i].rel_path);
            if (shot.sort_text.empty() || lowered < shot.sort_text) shot.sort_text = std::move(lowered);
        }
        shots.push_back(std::move(shot));
    }
    std::stable_sort(shots.begin(), shots.end(), [](const Shot& a, const Shot& b) {
        // Shots without a time go last. Past this line both sides agree on having one, so the next
        // line may read b.time after testing a.time alone.
        if (a.time.has_value() != b.time.has_value()) return a.time.has_value();
        if (a.time && *a.time != *b.time) return *a.time < *b.time;
        return a.sort_text < b.sort_text;
    });

    std::unordered_set<std::pair<std::string, std::string>, PairHash> used;
    for (std::size_t k = 0; k < shots.size(); ++k) {
        const Shot& shot = shots[k];
        // The sum is made in 64 bits and capped, so a very high start repeats the largest number
        // instead of wrapping to 0; the suffix loop then tells those names apart.
        const auto number = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t{rename.start} + k, std::numeric_limits<std::uint32_t>::max()));
        // The first file in input order lends its folder spelling and original stem to the whole
        // shot.
        const auto model = pieces(files[shot.files.front()].rel_path);

        // Room for ".ext" of the shot's longest extension, so every file of the shot fits the limit.
        std::size_t ext_room = 0;
        for (auto i : shot.files) {
            auto ext = pieces(files[i].rel_path).ext;
            if (ext && !ext->empty()) ext_room = std::max(ext_room, ext->size() + 1);
        }
        // With ".jpg" as the longest extension, ext_room is 4 and 251 bytes remain. The fallback
        // of 1 keeps the unsigned subtraction from wrapping.
        const std::size_t name_room = kMaxNameBytes > ext_room ? kMaxNameBytes - ext_room : 1;

        std::string name = clean_name(joined_parts(rename, shot, number, model.stem));
        if (std::string_view(name) != cut_chars(name, kMaxNameChars))
            name = trim_white_space_end(cut_chars(name, kMaxNameChars));
        if (name.size() > name_room) name = trim_white_space_end(cut_bytes(name, name_room));
        // A lone Number part yields nothing for a stem without trailing digits; the source stem
        // then stands in.
        if (name.empty()) name = std::string(model.stem);

        auto target_of = [&](const std::string& chosen, std::size_t i) {
            auto ext = pieces(files[i].rel_path).ext;
            std::string file_name = ext && !ext->empty() ? chosen + "." + std::string(*ext) : chosen;
            return model.folder.empty() ? file_name : std::string(model.folder) + "/" + file_name;
        };
        const auto folder_key = ascii_lower(model.folder);
        auto taken = [&](const std::string& chosen) {
            // Earlier shots block a name whatever their extensions are, while kept files block it
            // by full path: a kept "x.txt" stops only a shot that would itself write "x.txt".
            if (used.count({folder_key, ascii_lower(chosen)})) return true;
            return std::any_of(shot.files.begin(), shot.files.end(),
                               [&](auto i) { return kept_targets.count(ascii_lower(target_of(chosen, i))) > 0; });
        };
        std::string chosen = name;
        // Each try starts again from name, so suffixes do not pile up: x, x-2, x-3. With 251 bytes
        // of room, "-2" leaves 249 for the base.
        for (std::uint64_t n = 2; taken(chosen); ++n) {
            const std::string suffix = "-" + std::to_string(n);
            const std::size_t base_room = name_room > suffix.size() ? name_room - suffix.size() : 0;
            chosen = std::string(name.size() > base_room ? cut_bytes(name, base_room) : name) + suffix;
        }
        used.insert({folder_key, ascii_lower(chosen)});

        for (auto i : shot.files) files[i].dest_rel = target_of(chosen, i);
    }
}

}  // namespace vedeve::rename
