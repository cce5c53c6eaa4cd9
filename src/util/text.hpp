// Text helpers shared by every module: Unicode lower-casing in the root locale (never the
// process locale), White_Space trimming, and the form-encoding byte rule. Stateless.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vedeve::util {

// Lower-cases UTF-8 text by Unicode's root-locale rules ("İ" → "i̇", "Σ" → "σ").
std::string lower(std::string_view utf8);
// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// True for a code point with Unicode's White_Space property.
bool is_white_space(char32_t c);
// Removes White_Space code points at both ends.
std::string trim_white_space(std::string_view utf8);
// Form-encoding: ASCII letters, digits and "*-._" stay, a space becomes "+", every other byte
// becomes "%" and two upper-case hex digits.
std::string form_encode(std::string_view bytes);

// The first `n` characters (code points) of valid UTF-8 text.
std::string first_chars(std::string_view utf8, std::size_t n);

// Reads a form-encoded query as browsers do: pairs split at "&" (empty ones skipped), each at its
// first "=" (none: an empty value), "+" as a blank, percent escapes decoded (a "%" without two hex
// digits stays as it is), invalid UTF-8 replaced. The pairs in their order, repeats kept.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

}  // namespace vedeve::util
