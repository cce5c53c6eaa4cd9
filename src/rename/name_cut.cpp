/*
 * Cuts, trims and lower-cases UTF-8 text without splitting a well-formed character; the two cuts
 * return views into the caller's text, the other functions new strings.
 */
#include "rename/name_cut.hpp"

#include <unicode/utf8.h>

#include "util/text.hpp"

namespace vedeve::rename {

std::string_view cut_chars(std::string_view text, std::size_t max_chars) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    int32_t i = 0;
    // U8_FWD_1 moves i, a byte offset, over one character. Text with fewer characters than
    // max_chars comes back whole.
    for (std::size_t count = 0; i < n && count < max_chars; ++count) U8_FWD_1(p, i, n);
    return text.substr(0, static_cast<std::size_t>(i));
}

std::string_view cut_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    // The early return makes end a readable index. Cutting "aé" (3 bytes) at 2 lands inside the é,
    // so end moves back to 1.
    auto end = static_cast<int32_t>(max_bytes);
    U8_SET_CP_START(p, 0, end);  // back to the start of the character that the cut would split
    return text.substr(0, static_cast<std::size_t>(end));
}

std::string trim_white_space_end(std::string_view text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    int32_t end = static_cast<int32_t>(text.size());
    while (end > 0) {
        int32_t i = end;
        UChar32 c;
        U8_PREV(p, 0, i, c);
        // An ill-formed sequence gives a negative c and ends the trim, so its bytes stay.
        if (c < 0 || !util::is_white_space(static_cast<char32_t>(c))) break;
        end = i;
    }
    return std::string(text.substr(0, static_cast<std::size_t>(end)));
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace vedeve::rename
