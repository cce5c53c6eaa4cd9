// The one file-name cleaner for every free text that becomes a file or folder name (job, card,
// template parts): characters that camera cards and backup drives refuse become "-", and blanks
// and dots at both ends go. Pure function, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vedeve::rename {

// Control characters (U+0000–U+001F, U+007F–U+009F) and each of < > : " / \ | ? * become "-";
// then White_Space is trimmed at both ends, then "." at both ends, then White_Space again. Bytes
// that are not valid UTF-8 are kept as they are. The result may be empty.
std::string clean_name(std::string_view text);

// True for the characters that `clean_name` replaces: controls and < > : " / \ | ? *.
bool is_refused_in_name(char32_t c);

}  // namespace vedeve::rename
