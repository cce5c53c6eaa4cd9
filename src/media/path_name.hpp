// The final name and parent folder of a "/"-separated path, read component by component: empty
// and "." components are skipped (a leading "." stays), ".." and a root are not names.
// Used by the kind and shot-key rules of this module only. Pure.
#pragma once

#include <optional>
#include <string_view>

namespace vedeve::media::detail {

// The final component when it is a normal name; none for an empty path, a root or "..".
std::optional<std::string_view> final_name(std::string_view path);
// The path without its final component; none when the path is empty or a root.
std::optional<std::string_view> parent_of(std::string_view path);
// The name's last extension: the text after its last "." unless that "." is its first character.
std::optional<std::string_view> extension_of(std::string_view name);
// The name without its last extension.
std::string_view stem_of(std::string_view name);

}  // namespace vedeve::media::detail
