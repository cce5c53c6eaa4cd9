// The keywords of the selects search: any query text gives terms of 2 bytes or more that are no
// stop words and hold no separator, and any moment and reason texts take the keyword test without
// crashing; a text always matches its own terms.
#include <algorithm>

#include "common.hpp"
#include "search/selects.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text_of(data, size);
    // A NUL byte, if any, separates the query from the select's moment; a second one its reason.
    const std::size_t first = input.find('\0');
    const std::string_view query = input.substr(0, first);
    std::optional<std::string> moment, why;
    if (first != std::string_view::npos) {
        const std::string_view rest = input.substr(first + 1);
        const std::size_t second = rest.find('\0');
        moment = std::string(rest.substr(0, second));
        if (second != std::string_view::npos) why = std::string(rest.substr(second + 1));
    }
    const auto terms = vedeve::search::query_terms(query);
    for (const auto& term : terms) {
        if (term.size() < 2) fuzz::broken("a term under 2 bytes");
        if (term.find(' ') != std::string::npos || term.find('-') != std::string::npos)
            fuzz::broken("a term holds a separator");
        if (term == "the" || term == "and" || term == "their") fuzz::broken("a stop word is a term");
    }
    (void)vedeve::search::keywords_match(terms, moment, why);
    if (!terms.empty() && !vedeve::search::keywords_match(terms, std::string(query), std::nullopt))
        fuzz::broken("a query does not match its own words");
    return 0;
}
