// The source filters of a scan or a job: file types, capture events, a date range, cameras and
// people. A plain value, copied freely; its JSON form is the one the interface sends, the job
// store keeps and the progress snapshot shows. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "util/json.hpp"

namespace vedeve::filter {

class FileTypes {
public:
    enum Value : std::uint8_t { All, Raw, Jpeg };
    constexpr FileTypes(Value v = All) : v_(v) {}
    constexpr operator Value() const { return v_; }
    std::string_view text() const;

private:
    Value v_;
};

class People {
public:
    enum Value : std::uint8_t { All, With, Without };
    constexpr People(Value v = All) : v_(v) {}
    constexpr operator Value() const { return v_; }
    std::string_view text() const;

private:
    Value v_;
};

// Seconds on the capture time scale (camera wall clock counted as UTC); both ends inclusive.
struct TimeRange {
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool operator==(const TimeRange&) const = default;
};

// The default value filters nothing.
struct Filters {
    FileTypes file_types;
    std::optional<std::vector<TimeRange>> events;
    std::optional<TimeRange> range;
    std::optional<std::vector<std::string>> cameras;
    People people;

    // Fails with "The start of a date range must come before its end" for the first event range,
    // then the date range, whose end lies before its start.
    Result<void> validate() const;

    bool operator==(const Filters&) const = default;
};

// Reads one whole JSON text strictly: a key given twice, a refused value and any text after the
// object fail.
Result<Filters, json::Error> parse_filters(std::string_view text);
// The JSON value: all five keys in order, absent lists and ranges as null.
json::Json to_json(const Filters& filters);
// Compact JSON text of `to_json`; never fails.
std::string write_filters(const Filters& filters);

}  // namespace vedeve::filter

namespace vedeve::json {
template <>
struct Decode<filter::FileTypes> {
    static Result<filter::FileTypes, Error> run(const Json& v);
};
template <>
struct Decode<filter::People> {
    static Result<filter::People, Error> run(const Json& v);
};
template <>
struct Decode<filter::TimeRange> {
    static Result<filter::TimeRange, Error> run(const Json& v);
};
template <>
struct Decode<filter::Filters> {
    static Result<filter::Filters, Error> run(const Json& v);
};
}  // namespace vedeve::json
