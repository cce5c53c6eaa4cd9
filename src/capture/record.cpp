/*
 * Turns raw EXIF fields into a date and a camera name. Found::add may run several times on one
 * Found: it picks out make, model and three date tags, cleans each text with ascii, parses dates
 * with parse_exif_datetime and keeps the best-ranked one. camera() then joins make and model.
 * Dates come out as seconds from 1970-01-01 with no time zone applied, so they are wall-clock
 * values, not instants.
 */
#include "capture/record.hpp"

#include <unicode/utf8.h>

#include "util/text.hpp"

namespace vedeve::capture {

namespace {

constexpr std::uint16_t kMake = 271;
constexpr std::uint16_t kModel = 272;
constexpr std::uint16_t kDateTime = 306;
constexpr std::uint16_t kDateTimeOriginal = 36867;
constexpr std::uint16_t kDateTimeDigitized = 36868;

// Days from 1970-01-01 to the given proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so the leap day falls last and needs no special case. 1970-01-01
    // becomes year 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 =
    // 0.
    y -= m <= 2;
    // Rounds down for negative years: January of year 0 gives y = -1, era -1 and yoe 399, where
    // plain division would make yoe negative.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

std::string_view strip_nuls(std::string_view s) {
    while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
    while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
    return s;
}

// The first run of characters between Unicode white space; empty when there is none.
std::string first_word(std::string_view text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int32_t n = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0, start = -1;
    while (i < n) {
        std::int32_t at = i;
        UChar32 c;
        // An ill-formed sequence gives a negative c and counts as part of a word.
        U8_NEXT(p, i, n, c);
        bool space = c >= 0 && util::is_white_space(static_cast<char32_t>(c));
        if (start < 0 && !space) start = at;
        if (start >= 0 && space) return std::string(text.substr(start, at - start));
    }
    return start < 0 ? std::string() : std::string(text.substr(start));
}

}  // namespace

std::string_view source_text(Source s) {
    switch (s) {
        case Source::Exif: return "exif";
        case Source::Video: return "video";
        case Source::Modified: return "modified";
    }
    return "modified";
}

std::optional<Source> parse_source(std::string_view text) {
    if (text == "exif") return Source::Exif;
    if (text == "video") return Source::Video;
    if (text == "modified") return Source::Modified;
    return std::nullopt;
}

std::optional<std::string> ascii(const exif::Field& field) {
    const auto* parts = field.value.ascii();
    if (!parts || parts->empty()) return std::nullopt;
    // Only the first string of the field counts. NULs go before white space, so a padded "X1 \0\0"
    // ends as "X1".
    std::string text = util::lossy_utf8((*parts)[0]);
    std::string trimmed = util::trim_white_space(strip_nuls(text));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::optional<std::int64_t> parse_exif_datetime(std::string_view text) {
    // Guards the fixed indexes below; text after the 19th character is ignored.
    if (text.size() < 19) return std::nullopt;
    int v[6] = {};
    // Field positions: YYYY:MM:DD HH:MM:SS
    static constexpr int starts[] = {0, 5, 8, 11, 14, 17};
    static constexpr int lens[] = {4, 2, 2, 2, 2, 2};
    for (int i : {4, 7, 13, 16})
        if (text[i] != ':') return std::nullopt;
    if (text[10] != ' ') return std::nullopt;
    for (int f = 0; f < 6; ++f) {
        for (int k = 0; k < lens[f]; ++k) {
            char c = text[starts[f] + k];
            if (c < '0' || c > '9') return std::nullopt;
            v[f] = v[f] * 10 + (c - '0');
        }
    }
    int year = v[0], month = v[1], day = v[2], hour = v[3], minute = v[4], second = v[5];
    // The month is tested first because days_in_month indexes its table with it.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
           hour * 3600 + minute * 60 + second;
}

void Found::add(const std::vector<exif::Field>& fields) {
    for (const auto& f : fields) {
        // Directories other than 0 are skipped, so a thumbnail's own date or model can't stand in
        // for the photo's.
        if (f.ifd != 0) continue;
        if (f.context == exif::Context::Tiff && f.tag == kMake) {
            if (!make) make = ascii(f);
            continue;
        }
        if (f.context == exif::Context::Tiff && f.tag == kModel) {
            if (!model) model = ascii(f);
            continue;
        }
        int candidate;
        if (f.context == exif::Context::Exif && f.tag == kDateTimeOriginal) candidate = 0;
        else if (f.context == exif::Context::Exif && f.tag == kDateTimeDigitized) candidate = 1;
        else if (f.context == exif::Context::Tiff && f.tag == kDateTime) candidate = 2;
        else continue;
        // A lower rank wins and a tie keeps the first: a DateTime (2) gives way to a later
        // DateTimeOriginal (0), never the reverse.
        if (date && candidate >= rank) continue;
        auto text = ascii(f);
        if (!text) continue;
        auto value = parse_exif_datetime(*text);
        if (!value) continue;
        date = value;
        rank = candidate;
    }
}

std::optional<std::string> Found::camera() const {
    if (make && model) {
        // Avoids naming the maker twice: "Acme Corp" with "ACME X1" gives "ACME X1", while with
        // "X1" it gives "Acme X1".
        std::string word = first_word(*make);
        if (word.empty()) word = *make;
        if (util::lower(*model).starts_with(util::lower(word))) return model;
        return word + " " + *model;
    }
    if (model) return model;
    return make;
}

}  // namespace vedeve::capture
