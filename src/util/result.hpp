// Result<T, E>: a value or an error, the project's stand-in for std::expected (g++ 12 has it only
// under c++2b). Errors are values: no module throws across its boundary. Not thread-safe itself;
// it is a plain value type that may be moved between threads.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vedeve {

namespace error {
class AppError;
}

template <class E>
struct Unexpected {
    E error;
};

// Err(e) converts into any Result<T, E> with a matching error type.
template <class E>
Unexpected<std::decay_t<E>> Err(E&& e) {
    return Unexpected<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E = error::AppError>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    Result(const T& v) : v_(std::in_place_index<0>, v) {}
    Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                               !std::is_same_v<std::decay_t<U>, Result> &&
                                               !std::is_same_v<std::decay_t<U>, std::in_place_t>>>
    Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
    template <class G>
    Result(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u.error)) {}

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <class G>
    Result(Unexpected<G> u) : err_(std::move(u.error)) {}

    bool has_value() const noexcept { return !err_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }
    void value() const {}

    E& error() & { return *err_; }
    const E& error() const& { return *err_; }
    E&& error() && { return std::move(*err_); }

private:
    std::optional<E> err_;
};

}  // namespace vedeve

// TRY(expr): evaluates a Result; on error returns it from the enclosing function, otherwise
// yields the value (GNU statement expression, enabled by CMAKE_CXX_EXTENSIONS).
#define TRY(...)                                                      \
    ({                                                                \
        auto&& vedeve_try_result_ = (__VA_ARGS__);                    \
        if (!vedeve_try_result_)                                      \
            return ::vedeve::Err(std::move(vedeve_try_result_).error()); \
        std::move(vedeve_try_result_).value();                        \
    })
