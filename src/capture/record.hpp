// Capture records: when a photo or video was taken and with which camera. `at` counts seconds
// from 1970 as if the capture's wall-clock time were UTC, so two photos a minute apart differ by
// 60 in any time zone. Also the EXIF accumulator that picks the date and camera from a reading.
// Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exif/field.hpp"

namespace vedeve::capture {

// Where a capture time came from. Its text is also the stored form in the source-facts cache.
enum class Source { Exif, Video, Modified };

std::string_view source_text(Source s);
std::optional<Source> parse_source(std::string_view text);

struct Capture {
    std::int64_t at = 0;
    Source source = Source::Modified;
    std::optional<std::string> camera;  // only for Source::Exif

    bool operator==(const Capture&) const = default;
};

// The text of an ASCII field: its first string, invalid UTF-8 replaced, NULs and white space
// trimmed; none for other types or an empty result.
std::optional<std::string> ascii(const exif::Field& field);

// Seconds on the `at` scale of an EXIF date-time text ("2024:05:01 10:20:30"), or none when the
// text is not a valid date and time. Only the first 19 characters are read.
std::optional<std::int64_t> parse_exif_datetime(std::string_view text);

// The accumulator of one EXIF reading: the best date (DateTimeOriginal, then DateTimeDigitized,
// then DateTime) and the first make and model of the primary image.
struct Found {
    std::optional<std::int64_t> date;
    int rank = 0;  // 0 DateTimeOriginal, 1 DateTimeDigitized, 2 DateTime
    std::optional<std::string> make;
    std::optional<std::string> model;

    void add(const std::vector<exif::Field>& fields);
    // "NIKON Z 6" from make "NIKON CORPORATION" and model "NIKON Z 6"; "SONY ILCE-7M4" from
    // "SONY" and "ILCE-7M4"; the one present when only one is.
    std::optional<std::string> camera() const;
};

}  // namespace vedeve::capture
