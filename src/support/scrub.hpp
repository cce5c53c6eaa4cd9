// Removes folder paths and secrets from a text before it leaves the machine in a report: the
// paths a job names (its source, its backups, the home folder) become labels, any other absolute
// path becomes "[path]", an e-mail address "[e-mail]", and the user part of an address, the value
// of a credential-like key ("token=…", "\"password\": \"…\"") and a "Bearer" or "Basic"
// credential "[redacted]". A path's label stands for the whole path up to the next terminator
// (": ", a quote, ")", "]" or the line's end), so the folders and file name after a known root go
// too; the rest of each line stays. Pure functions, linear in the text's length.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vedeve::support {

// A text to find, byte for byte, and the label it becomes.
struct Replacement {
    std::string needle;
    std::string label;
};

// The list for one job: its source "[source]", its destinations "[backup 1]", "[backup 2]", … in
// order, then `home` as "~" when it is given, valid UTF-8 and not empty.
std::vector<Replacement> replacements(const std::string& source, const std::vector<std::string>& destinations,
                                      const std::optional<std::string>& home);

// The home folder from the environment ($HOME), or none when unset.
std::optional<std::string> home_from_env();

// The last normal component of a relative path, made valid UTF-8; "file" when there is none
// (empty, or ending in "..").
std::string file_name_of(std::string_view rel_path);

// The text with each listed needle (of more than 3 bytes), each other absolute path and each
// address or secret above replaced by its label, span by span from the left; where two start at
// the same byte, a needle wins, then a path.
std::string scrub(std::string_view text, const std::vector<Replacement>& list);

}  // namespace vedeve::support
