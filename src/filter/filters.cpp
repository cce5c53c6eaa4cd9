/*
 * Converts filters to JSON and back. Reading goes from the text through decode_text() to the
 * Decode specialisations, which nest: Filters decodes its ranges and its two enum-like types in
 * turn. Writing goes through to_json(). Both directions use the same text() strings, so a renamed
 * value changes in both at once.
 */
#include "filter/filters.hpp"

namespace vedeve::filter {

std::string_view FileTypes::text() const {
    switch (v_) {
        case All: return "all";
        case Raw: return "raw";
        case Jpeg: return "jpeg";
    }
    return "all";
}

std::string_view People::text() const {
    switch (v_) {
        case All: return "all";
        case With: return "with";
        case Without: return "without";
    }
    return "all";
}

Result<Filters, json::Error> parse_filters(std::string_view text) { return json::decode_text<Filters>(text); }

namespace {
json::Json range_json(const TimeRange& r) {
    json::Json out = json::Json::object();
    out["from"] = r.from;
    out["to"] = r.to;
    return out;
}
}  // namespace

json::Json to_json(const Filters& f) {
    json::Json out = json::Json::object();
    out["fileTypes"] = std::string(f.file_types.text());
    // Null and an empty array mean different things: null turns the filter off, whereas with an
    // empty list passes_capture() rejects every shot.
    if (f.events) {
        json::Json events = json::Json::array();
        for (const auto& r : *f.events) events.push_back(range_json(r));
        out["events"] = std::move(events);
    } else {
        out["events"] = nullptr;
    }
    out["range"] = f.range ? range_json(*f.range) : json::Json(nullptr);
    out["cameras"] = f.cameras ? json::Json(*f.cameras) : json::Json(nullptr);
    out["people"] = std::string(f.people.text());
    return out;
}

std::string write_filters(const Filters& filters) { return json::write(to_json(filters)); }

}  // namespace vedeve::filter

namespace vedeve::json {
namespace {

template <class T>
Result<T, Error> variant_of(const Json& v, std::initializer_list<T> values, std::string_view expected) {
    if (!v.is_string()) return Err("invalid type: " + describe(v) + ", expected " + std::string(expected));
    auto text = v.get<std::string>();
    // The match is exact and case-sensitive: "raw" gives Raw, while "RAW" fails as an unknown
    // variant.
    for (T value : values)
        if (value.text() == text) return value;
    return Err("unknown variant `" + text + "`, expected " + std::string(expected));
}

}  // namespace

// A new enum value has to be added to this list and to the message as well, or its own text()
// would be refused here.
Result<filter::FileTypes, Error> Decode<filter::FileTypes>::run(const Json& v) {
    using F = filter::FileTypes;
    return variant_of<F>(v, {F::All, F::Raw, F::Jpeg}, "one of `all`, `raw`, `jpeg`");
}

Result<filter::People, Error> Decode<filter::People>::run(const Json& v) {
    using P = filter::People;
    return variant_of<P>(v, {P::All, P::With, P::Without}, "one of `all`, `with`, `without`");
}

// A range whose end lies before its start decodes without an error; Filters::validate() is the
// check for that.
Result<filter::TimeRange, Error> Decode<filter::TimeRange>::run(const Json& v) {
    ObjectReader r(v, "struct TimeRange");
    filter::TimeRange out;
    out.from = r.req<std::int64_t>("from");
    out.to = r.req<std::int64_t>("to");
    return r.finish(out);
}

Result<filter::Filters, Error> Decode<filter::Filters>::run(const Json& v) {
    ObjectReader r(v, "struct Filters");
    filter::Filters out;
    // A missing key gives All, the value that filters nothing, as it does for people below.
    out.file_types = r.or_default<filter::FileTypes>("fileTypes", filter::FileTypes::All);
    out.events = r.opt<std::vector<filter::TimeRange>>("events");
    out.range = r.opt<filter::TimeRange>("range");
    out.cameras = r.opt<std::vector<std::string>>("cameras");
    out.people = r.or_default<filter::People>("people", filter::People::All);
    return r.finish(out);
}

}  // namespace vedeve::json
