/*
 * Replaces refused characters one at a time and then trims the ends; is_refused_in_name is the
 * test that clean_name itself uses, so the two cannot disagree.
 */
#include "rename/clean_name.hpp"

#include <unicode/utf8.h>

#include "util/text.hpp"

namespace vedeve::rename {

namespace {

bool is_control(UChar32 c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_unsafe(UChar32 c) {
    switch (c) {
        case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
            return true;
        default:
            return false;
    }
}

std::string_view trim_dots(std::string_view s) {
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    return s;
}

}  // namespace

bool is_refused_in_name(char32_t c) {
    const auto u = static_cast<UChar32>(c);
    return is_control(u) || is_unsafe(u);
}

std::string clean_name(std::string_view text) {
    std::string replaced;
    replaced.reserve(text.size());
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < n) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // U8_NEXT sets c negative for an ill-formed sequence, which then takes the copy branch
        // with its bytes from start up to i.
        if (c >= 0 && is_refused_in_name(static_cast<char32_t>(c)))
            replaced += '-';
        else
            replaced.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    // The second blank trim catches what the dots had hidden: ".. a ." becomes " a " and then "a".
    return util::trim_white_space(trim_dots(util::trim_white_space(replaced)));
}

}  // namespace vedeve::rename
