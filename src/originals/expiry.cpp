/*
 * Tells whether an expiry time given as RFC 3339 text has been reached at a given Unix time. The
 * text is parsed strictly and converted to UTC seconds before the comparison; text that does not
 * parse counts as not expired.
 */
#include "originals/expiry.hpp"

#include <ctime>
#include <optional>

namespace vedeve::originals {

namespace {

// Digits of a fixed width at `at`, or -1.
int digits(std::string_view s, std::size_t at, std::size_t width) {
    if (at + width > s.size()) return -1;
    int v = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)" as Unix seconds (the fraction dropped).
std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
    // The shortest accepted form, such as 2024-01-02T03:04:05Z, has 20 characters; testing the
    // size first keeps the fixed indexes in range.
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
        s[13] != ':' || s[16] != ':')
        return std::nullopt;
    const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    const int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    std::size_t at = 19;
    if (at < s.size() && s[at] == '.') {
        const std::size_t start = ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        if (at == start) return std::nullopt;
    }
    std::int64_t offset = 0;
    if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
        ++at;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        const int oh = digits(s, at + 1, 2), om = digits(s, at + 4, 2);
        if (oh < 0 || oh > 23 || om < 0 || om > 59 || at + 3 >= s.size() || s[at + 3] != ':') return std::nullopt;
        // Local time is ahead of UTC for a plus sign, so the offset is subtracted at the end:
        // 12:00+02:00 gives 7200 and becomes 10:00 UTC.
        offset = (s[at] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != s.size()) return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, whatever the machine's time zone.
    return static_cast<std::int64_t>(::timegm(&tm)) - offset;
}

}  // namespace

bool expired(std::string_view expires_at, std::int64_t now) {
    auto at = parse_rfc3339(expires_at);
    // The expiry second itself already counts as expired.
    return at && *at <= now;
}

}  // namespace vedeve::originals
