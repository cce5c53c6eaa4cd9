// The keywords of the selects search: the terms of a query and their test against a select's
// moment and reason.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "search/selects.hpp"
#include "util/text.hpp"

namespace vedeve::search {

namespace {

// Terms of this many bytes or more also match the words they begin.
constexpr std::size_t kPrefixMinimum = 4;

constexpr std::array<std::string_view, 25> kStopWords = {
    "an",  "at",  "be",  "by",  "in",  "is",  "it",  "of",   "on",   "or",   "to",   "and",  "are",
    "for", "her", "his", "its", "the", "was", "from", "that", "this", "were", "with", "their"};

// Letters of any script and numbers of any kind make words; everything else separates them.
bool word_character(UChar32 c) {
    if (c < 0) return false;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    return (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

// Calls `word` with each non-empty run of word characters of `text`, in order.
template <class F>
void each_word(std::string_view text, F word) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0, start = 0;
    while (at < length) {
        const std::int32_t here = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (word_character(c)) continue;
        if (here > start) word(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(here - start)));
        start = at;
    }
    if (length > start) word(text.substr(static_cast<std::size_t>(start)));
}

}  // namespace

std::vector<std::string> query_terms(std::string_view text) {
    std::vector<std::string> terms;
    each_word(util::lower(text), [&](std::string_view word) {
        if (word.size() < 2) return;
        if (std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end()) return;
        terms.emplace_back(word);
    });
    return terms;
}

bool keywords_match(const std::vector<std::string>& terms, const std::optional<std::string>& moment,
                    const std::optional<std::string>& why) {
    if (terms.empty()) return false;
    const std::string text = util::lower(moment.value_or("") + " " + why.value_or(""));
    std::vector<std::string_view> words;
    each_word(text, [&](std::string_view word) { words.push_back(word); });
    return std::all_of(terms.begin(), terms.end(), [&](const std::string& term) {
        return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
            return word == term || (term.size() >= kPrefixMinimum && word.starts_with(term));
        });
    });
}

}  // namespace vedeve::search
