// error::AppError: the one error of every IPC command and of most internal operations. It
// carries a ready-to-show sentence (Msg) or wraps an input/output, database or image-codec error
// without adding words. Plain value type: move it between threads freely.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/result.hpp"

namespace vedeve::error {

// An operating-system input/output error: an errno value, or a custom message where the failure
// was not a system call (then `code` is 0 and `message` is the whole display text).
struct IoError {
    int code = 0;
    std::string message;

    static IoError from_errno(int code);
    static IoError custom(std::string message);
    std::string display() const;
    std::string debug() const;
};

// An SQLite error of the database layer. `no_rows` marks a single-row read that found nothing.
struct DbError {
    int code = 0;           // extended result code; 0 where not an SQLite failure
    std::string message;    // SQLite's message, or the layer's own text
    bool no_rows = false;

    static DbError query_returned_no_rows();
    static DbError sqlite(int extended_code, std::string message);
    std::string display() const;
    std::string debug() const;
};

// An image codec error (decode, convert or encode).
struct ImageError {
    std::string message;
    std::string display() const { return message; }
    std::string debug() const;
};

class AppError {
public:
    struct Msg {
        std::string text;
    };
    using Io = IoError;
    using Db = DbError;
    using Image = ImageError;

    AppError(Msg m) : v_(std::move(m)) {}
    AppError(IoError e) : v_(std::move(e)) {}
    AppError(DbError e) : v_(std::move(e)) {}
    AppError(ImageError e) : v_(std::move(e)) {}

    bool is_msg() const { return v_.index() == 0; }
    bool is_io() const { return v_.index() == 1; }
    bool is_db() const { return v_.index() == 2; }
    bool is_image() const { return v_.index() == 3; }
    const IoError* io() const { return std::get_if<IoError>(&v_); }
    const DbError* db() const { return std::get_if<DbError>(&v_); }

    // The text the interface shows: the sentence, or the wrapped error's own text.
    std::string display() const;
    // Variant name and payload: `Msg("a\"b")`; alternate puts the payload on its own line.
    std::string debug(bool alternate = false) const;
    // The wrapped error's own underlying cause; never the wrapped error itself. None for Msg.
    std::optional<std::string> cause() const { return std::nullopt; }
    // The IPC error value: the display text as a JSON string.
    std::string to_ipc_json() const;

private:
    std::variant<Msg, IoError, DbError, ImageError> v_;
};

// Makes a Msg error from a ready-to-show sentence.
inline AppError msg(std::string_view text) { return AppError(AppError::Msg{std::string(text)}); }

// The IoError of the current errno.
IoError last_os_error();

}  // namespace vedeve

namespace vedeve {
// Shorthands: `return fail("sentence");`, `return fail_io(errno);`.
inline Unexpected<error::AppError> fail(std::string_view text) { return Err(error::msg(text)); }
inline Unexpected<error::AppError> fail(error::AppError e) { return Err(std::move(e)); }
inline Unexpected<error::AppError> fail_io(int code) {
    return Err(error::AppError(error::IoError::from_errno(code)));
}
}  // namespace vedeve
