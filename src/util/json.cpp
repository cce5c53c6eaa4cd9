#include "util/json.hpp"

#include <charconv>
#include <cmath>
#include <set>

namespace vedeve::json {
namespace {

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

std::string number_text(double d) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, res.ptr);
    if (std::isfinite(d) && s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

Result<Json, Error> parse_strict(std::string_view text) {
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
        auto [line, col] = line_column(text, e.byte);
        std::string where = " at line " + std::to_string(line) + " column " + std::to_string(col);
        std::string what = e.what();
        if (what.find("expected end of input") != std::string::npos) return Err("trailing characters" + where);
        if (what.find("unexpected end of input") != std::string::npos || text.empty())
            return Err("EOF while parsing a value" + where);
        if (what.find("invalid string") != std::string::npos) return Err("invalid string" + where);
        return Err("expected value" + where);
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
