// The file name template of a job-start request ("rename"): its parts, its JSON form and the
// check that runs before a job starts. Plain values; safe to share read-only between threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vedeve::rename {

enum class DateFormat { Compact, Dashed };  // "%Y%m%d", "%Y-%m-%d"

struct Part {
    enum class Kind { Text, Name, Sequence, Date, Original, Number };
    Kind kind = Kind::Text;
    std::string value;                       // Text: inserted unchanged
    std::uint8_t digits = 0;                 // Sequence: zero-padded width (clamped 1..8)
    DateFormat format = DateFormat::Compact; // Date
};

struct Rename {
    std::vector<Part> parts;
    std::string name;         // what a Name part inserts
    std::uint32_t start = 1;  // the first sequence number

    bool uses_capture_times() const;
    // Fails with "The file name template is empty", "The file name template makes an empty name"
    // or "Enter the name used in the file names".
    Result<void> validate() const;
};

}  // namespace vedeve::rename

namespace vedeve::json {

template <>
struct Decode<rename::DateFormat> {
    static Result<rename::DateFormat, Error> run(const Json& v);
};
template <>
struct Decode<rename::Part> {
    static Result<rename::Part, Error> run(const Json& v);
};
template <>
struct Decode<rename::Rename> {
    static Result<rename::Rename, Error> run(const Json& v);
};

}  // namespace vedeve::json
