// One IPC command: its name, mode, argument keys and a binder that decodes the call's arguments
// strictly (by their camelCase keys, unknown keys ignored) into a ready-to-run body. Decoding
// happens before any body runs; the first missing or mistyped argument gives the shell's argument
// error "invalid args `{key}` for command `{name}`: {reason}". An argument of type
// std::optional<T> is absent when its key is missing or null; any other argument is required and
// null is a type error. Commands are plain values, immutable once built.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "error/error.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vedeve::app {

enum class Mode { Sync, Async };

// What a body receives besides its arguments.
struct Ctx {
    const AppHandle& app;
    AppState& state;
};

// A body with its arguments bound, run once.
using Bound = std::function<Result<json::Json>(const AppHandle&, AppState&)>;

struct Command {
    std::string name;
    Mode mode = Mode::Sync;
    std::vector<std::string> keys;
    std::function<Result<Bound, std::string>(const json::Json& args)> bind;
};

// The text every command of a subsystem not built yet answers after decoding its arguments.
inline constexpr const char* kNotBuilt = "This isn't available in this build yet.";
inline Unexpected<error::AppError> not_built() { return fail(kNotBuilt); }

// An argument that must be a JSON object, kept as it is for the body to read.
struct ObjectArg {
    json::Json value;
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
Result<T, std::string> decode_arg(const json::Json& args, const std::string& key) {
    const json::Json* value = nullptr;
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) value = &*it;
    }
    if constexpr (is_optional<T>::value) {
        if (!value || value->is_null()) return T{};
    } else {
        if (!value) return Err("missing field `" + key + "`");
    }
    return json::decode<T>(*value);
}

template <class... A, class F, std::size_t... I>
Result<Bound, std::string> bind_args(const std::string& name, const std::array<std::string, sizeof...(A)>& keys,
                                     const json::Json& args, const F& body, std::index_sequence<I...>) {
    std::tuple<A...> values;
    std::optional<std::string> error;
    [[maybe_unused]] auto decode_one = [&](auto& slot, const std::string& key) {
        if (error) return;
        auto r = decode_arg<std::decay_t<decltype(slot)>>(args, key);
        if (!r)
            error = "invalid args `" + key + "` for command `" + name + "`: " + r.error();
        else
            slot = std::move(r).value();
    };
    (decode_one(std::get<I>(values), keys[I]), ...);
    if (error) return Err(*error);
    return Bound([body, values = std::move(values)](const AppHandle& app, AppState& state) mutable {
        return std::apply([&](auto&... a) { return body(Ctx{app, state}, std::move(a)...); }, values);
    });
}

}  // namespace detail

// command<std::string, std::optional<std::int64_t>>("name", Mode::Async, {"path", "gapSecs"},
//     [](Ctx ctx, std::string path, std::optional<std::int64_t> gap) -> Result<json::Json> {...});
template <class... A, class F>
Command command(std::string name, Mode mode, std::array<std::string, sizeof...(A)> keys, F body) {
    Command c;
    c.name = name;
    c.mode = mode;
    c.keys.assign(keys.begin(), keys.end());
    c.bind = [name = std::move(name), keys = std::move(keys), body = std::move(body)](const json::Json& args) {
        return detail::bind_args<A...>(name, keys, args, body, std::index_sequence_for<A...>{});
    };
    return c;
}

}  // namespace vedeve::app

namespace vedeve::json {
template <>
struct Decode<app::ObjectArg> {
    static Result<app::ObjectArg, Error> run(const Json& v) {
        if (!v.is_object()) return Err("invalid type: " + describe(v) + ", expected a map");
        return app::ObjectArg{v};
    }
};
}  // namespace vedeve::json
