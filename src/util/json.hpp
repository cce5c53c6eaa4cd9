// The one strict JSON reader for everything the system reads back (stored records, service
// answers, command arguments), and the compact ordered writer. Reading rules:
// - a duplicate key anywhere and trailing text fail the whole parse;
// - keys a record does not name are skipped;
// - a missing required key, a wrong type (null included unless the field is optional), a
//   fractional integer, a negative value for an unsigned field and an out-of-range value fail,
//   worded like "missing field `x`", "duplicate field `x`", "invalid type: string \"a\", expected u32".
// Stateless functions; an ObjectReader belongs to one thread.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace vedeve::json {

using Json = nlohmann::ordered_json;
using Error = std::string;

// Parses `text` strictly (duplicate keys and trailing text refused).
Result<Json, Error> parse_strict(std::string_view text);

// Compact text of `value` in its insertion order; invalid UTF-8 is replaced, never thrown.
std::string write(const Json& value);

// A 32-bit float as JSON in its shortest round-trip text (0.1f → 0.1).
Json f32(float value);

// "string \"a\"", "integer `-1`", "floating point `1.5`", "boolean `true`", "null", "map", "sequence"
std::string describe(const Json& value);

// Decoding of one value into a C++ type. Specialise Decode<T> for records:
//   template <> struct Decode<MyRecord> { static Result<MyRecord, Error> run(const Json&); };
template <class T, class = void>
struct Decode;

template <class T>
Result<T, Error> decode(const Json& value) {
    return Decode<T>::run(value);
}

template <class T>
Result<T, Error> decode_text(std::string_view text) {
    auto parsed = parse_strict(text);
    if (!parsed) return Err(std::move(parsed).error());
    return decode<T>(*parsed);
}

// Reads the fields of one JSON object. The first failure is kept and later reads return defaults,
// so a record decoder reads every field and then checks `error()` once.
class ObjectReader {
public:
    // `what` names the expected record in a type error ("struct Account").
    explicit ObjectReader(const Json& value, std::string_view what = "a map");

    // A required field: missing → "missing field `key`"; null fails unless T is optional.
    template <class T>
    T req(std::string_view key) {
        if (failed()) return T{};
        auto it = find(key);
        if (!it) {
            fail("missing field `" + std::string(key) + "`");
            return T{};
        }
        return take<T>(*it);
    }

    // An optional field ("or null"): missing or null → nullopt.
    template <class T>
    std::optional<T> opt(std::string_view key) {
        if (failed()) return std::nullopt;
        auto it = find(key);
        if (!it || (*it)->is_null()) return std::nullopt;
        return take<T>(*it);
    }

    // A field with a default when missing; null is a type error.
    template <class T>
    T or_default(std::string_view key, T fallback) {
        if (failed()) return fallback;
        auto it = find(key);
        if (!it) return fallback;
        return take<T>(*it);
    }

    bool has(std::string_view key) const;
    const Json* raw(std::string_view key) const;

    bool failed() const { return error_.has_value(); }
    const std::optional<Error>& error() const { return error_; }
    void fail(Error e) {
        if (!error_) error_ = std::move(e);
    }

    // Result of the whole record: `value` when every read succeeded, else the first error.
    template <class T>
    Result<T, Error> finish(T value) {
        if (error_) return Err(*error_);
        return value;
    }

private:
    std::optional<const Json*> find(std::string_view key) const;

    template <class T>
    T take(const Json* v) {
        auto r = Decode<T>::run(*v);
        if (!r) {
            fail(std::move(r).error());
            return T{};
        }
        return std::move(r).value();
    }

    const Json* obj_ = nullptr;
    std::optional<Error> error_;
};

// ---- Decoders of the basic types ----

template <class T>
constexpr const char* int_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else return "i64";
}

template <class T>
struct Decode<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static Result<T, Error> run(const Json& v) {
        const std::string expected = int_name<T>();
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return Err("invalid value: integer `" + std::to_string(u) + "`, expected " + expected);
            return static_cast<T>(u);
        }
        if (v.is_number_integer()) {
            auto i = v.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                // A non-negative value built in-process (not parsed) is stored as signed.
                if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                    return Err("invalid value: integer `" + std::to_string(i) + "`, expected " + expected);
                return static_cast<T>(i);
            } else {
                if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                    i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                    return Err("invalid value: integer `" + std::to_string(i) + "`, expected " + expected);
                return static_cast<T>(i);
            }
        }
        return Err("invalid type: " + describe(v) + ", expected " + expected);
    }
};

template <>
struct Decode<bool> {
    static Result<bool, Error> run(const Json& v);
};
template <>
struct Decode<double> {
    static Result<double, Error> run(const Json& v);
};
template <>
struct Decode<float> {
    static Result<float, Error> run(const Json& v);
};
template <>
struct Decode<std::string> {
    static Result<std::string, Error> run(const Json& v);
};
template <>
struct Decode<Json> {
    static Result<Json, Error> run(const Json& v) { return v; }
};

template <class T>
struct Decode<std::optional<T>> {
    static Result<std::optional<T>, Error> run(const Json& v) {
        if (v.is_null()) return std::optional<T>{};
        auto r = Decode<T>::run(v);
        if (!r) return Err(std::move(r).error());
        return std::optional<T>(std::move(r).value());
    }
};

template <class T>
struct Decode<std::vector<T>> {
    static Result<std::vector<T>, Error> run(const Json& v) {
        if (!v.is_array()) return Err("invalid type: " + describe(v) + ", expected a sequence");
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& item : v) {
            auto r = Decode<T>::run(item);
            if (!r) return Err(std::move(r).error());
            out.push_back(std::move(r).value());
        }
        return out;
    }
};

}  // namespace vedeve::json
