// Cuts of generated file names so that a name with its numeric suffix and extension stays within
// the 255-byte limit of a file name on every backup file system. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vedeve::rename {

// The longest name in bytes that file systems take for one path component.
inline constexpr std::size_t kMaxNameBytes = 255;

// The first `max_chars` Unicode scalar values of `text`.
std::string_view cut_chars(std::string_view text, std::size_t max_chars);
// The longest prefix of `text` of at most `max_bytes` bytes that ends on a character boundary.
std::string_view cut_bytes(std::string_view text, std::size_t max_bytes);
// White_Space removed from the end.
std::string trim_white_space_end(std::string_view text);
// ASCII-only lower-casing: "A"–"Z" become "a"–"z", every other byte stays.
std::string ascii_lower(std::string_view text);

}  // namespace vedeve::rename
