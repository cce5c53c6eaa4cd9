#include "util/json.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <set>

namespace vedeve::json {
namespace {

// Deepest nesting of arrays and objects a text may have; no record or answer read here comes close.
constexpr std::size_t kMaxDepth = 256;

struct DuplicateKey {
    std::string key;
};

std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t byte) {
    std::size_t line = 1, col = 0;
    for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            col = 0;
        } else {
            ++col;
        }
    }
    return {line, col};
}

std::string at(std::string_view text, std::size_t byte) {
    auto [line, col] = line_column(text, byte);
    return " at line " + std::to_string(line) + " column " + std::to_string(col);
}

// Byte just past the end of a JSON string that opens at `open`, or text.size() when unclosed.
std::size_t skip_string(std::string_view text, std::size_t open) {
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

// The library builds and frees nested values recursively, so a text nested deep enough ends the
// process on its stack. This scan runs before any value is built and answers the byte of the first
// bracket that goes past the limit. Brackets inside strings don't count; malformed text is left to
// the parser to refuse.
std::optional<std::size_t> too_deep(std::string_view text) {
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            i = skip_string(text, i) - 1;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

// The library reports a number too large for a double without its place; find the first such
// number outside strings so the error can say where it is.
std::optional<std::size_t> overflowing_number(std::string_view text) {
    auto is_number_char = [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            i = skip_string(text, i) - 1;
            continue;
        }
        if (!(c == '-' || (c >= '0' && c <= '9'))) continue;
        std::size_t end = i;
        while (end < text.size() && is_number_char(text[end])) ++end;
        double value = 0;
        auto res = std::from_chars(text.data() + i, text.data() + end, value);
        if (res.ec == std::errc::result_out_of_range) {
            // from_chars says the same for a value too small to hold; only the large kind fails.
            std::string_view number = text.substr(i, end - i);
            auto e = number.find_first_of("eE");
            std::string_view mantissa = number.substr(0, e);
            // Decimal magnitude: digits before the point, or minus the zeros that lead the fraction.
            std::int64_t magnitude = 0;
            bool leading = true, fraction = false;
            for (char m : mantissa) {
                if (m == '.') {
                    fraction = true;
                } else if (m >= '1' && m <= '9') {
                    if (fraction && leading) break;
                    leading = false;
                    if (!fraction) ++magnitude;
                } else if (m == '0') {
                    if (fraction && leading) --magnitude;
                    else if (!fraction && !leading) ++magnitude;
                }
                if (fraction && !leading) break;
            }
            if (e != std::string_view::npos) {
                std::int64_t exponent = 0;
                bool negative = false;
                for (char x : number.substr(e + 1)) {
                    if (x == '-') negative = true;
                    if (x >= '0' && x <= '9' && exponent < 1'000'000) exponent = exponent * 10 + (x - '0');
                }
                magnitude += negative ? -exponent : exponent;
            }
            if (magnitude > 0) return i;
        }
        i = end - 1;
    }
    return std::nullopt;
}

std::string number_text(double d) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, res.ptr);
    if (std::isfinite(d) && s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

// Never throws for any text: a number too large for a double and nesting deeper than kMaxDepth are
// errors like the rest.
Result<Json, Error> parse_strict(std::string_view text) {
    if (auto byte = too_deep(text)) return Err("recursion limit exceeded" + at(text, *byte + 1));
    std::vector<std::set<std::string>> seen;
    auto callback = [&seen](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: seen.emplace_back(); break;
            case Json::parse_event_t::object_end: seen.pop_back(); break;
            case Json::parse_event_t::key: {
                auto key = parsed.get<std::string>();
                if (!seen.back().insert(key).second) throw DuplicateKey{key};
                break;
            }
            default: break;
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), callback, true, false);
    } catch (const DuplicateKey& d) {
        return Err("duplicate field `" + d.key + "`");
    } catch (const nlohmann::json::parse_error& e) {
        std::string where = at(text, e.byte);
        std::string what = e.what();
        if (what.find("expected end of input") != std::string::npos) return Err("trailing characters" + where);
        if (what.find("unexpected end of input") != std::string::npos || text.empty())
            return Err("EOF while parsing a value" + where);
        if (what.find("invalid string") != std::string::npos) return Err("invalid string" + where);
        return Err("expected value" + where);
    } catch (const nlohmann::json::out_of_range&) {
        // The only range the reading side checks is a number too large for a double.
        auto byte = overflowing_number(text);
        return Err("number out of range" + (byte ? at(text, *byte + 1) : std::string()));
    } catch (const nlohmann::json::exception& e) {
        return Err(std::string("invalid JSON: ") + e.what());
    }
}

std::string write(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json f32(float value) {
    if (!std::isfinite(value)) return Json(nullptr);
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    double as_double = 0;
    std::from_chars(buf, res.ptr, as_double);
    return Json(as_double);
}

std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + number_text(v.get<double>()) + "`";
        case Json::value_t::string: return "string " + Json(v.get<std::string>()).dump(-1, ' ', false, Json::error_handler_t::replace);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

ObjectReader::ObjectReader(const Json& value, std::string_view what) {
    if (value.is_object()) {
        obj_ = &value;
    } else {
        fail("invalid type: " + describe(value) + ", expected " + std::string(what));
    }
}

std::optional<const Json*> ObjectReader::find(std::string_view key) const {
    if (!obj_) return std::nullopt;
    auto it = obj_->find(std::string(key));
    if (it == obj_->end()) return std::nullopt;
    return &*it;
}

bool ObjectReader::has(std::string_view key) const { return find(key).has_value(); }

const Json* ObjectReader::raw(std::string_view key) const {
    auto it = find(key);
    return it ? *it : nullptr;
}

Result<bool, Error> Decode<bool>::run(const Json& v) {
    if (!v.is_boolean()) return Err("invalid type: " + describe(v) + ", expected a boolean");
    return v.get<bool>();
}

Result<double, Error> Decode<double>::run(const Json& v) {
    if (!v.is_number()) return Err("invalid type: " + describe(v) + ", expected f64");
    return v.get<double>();
}

Result<float, Error> Decode<float>::run(const Json& v) {
    if (!v.is_number()) return Err("invalid type: " + describe(v) + ", expected f32");
    return static_cast<float>(v.get<double>());
}

Result<std::string, Error> Decode<std::string>::run(const Json& v) {
    if (!v.is_string()) return Err("invalid type: " + describe(v) + ", expected a string");
    return v.get<std::string>();
}

}  // namespace vedeve::json
