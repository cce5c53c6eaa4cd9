// Semantic versions (semver.org 2.0.0): "MAJOR.MINOR.PATCH", an optional "-" pre-release of
// dot-separated identifiers and an optional "+" build part, compared by precedence (the build part
// is ignored; a pre-release sorts before its release). Only these characters pass: digits,
// letters, '-', '.', '+', so a parsed version never holds "/" or "..". Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vedeve::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers; empty for a release
    std::string build;

    // The error says what is wrong, in a few words.
    static Result<Version, std::string> parse(std::string_view text);
};

// Negative, zero or positive as `a` has lower, equal or higher precedence than `b`.
int compare(const Version& a, const Version& b);

}  // namespace vedeve::updater
