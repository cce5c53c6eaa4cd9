/*
 * Makes the two texts of each error: display for the user and debug with the kind and escaped
 * payload. AppError picks the wrapped type by visiting its variant and passes the work on to that
 * type. A sentence has no methods of its own, so it is handled there directly. The JSON form is
 * built from the display text.
 */
#include "error/error.hpp"

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

namespace vedeve::error {
namespace {

// Debug escaping of a text: quotes, backslashes and control characters escaped, like a string
// literal; other characters, UTF-8 included, stay as they are.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    // Read as unsigned, so UTF-8 bytes from 0x80 up don't turn negative and fall under the control
    // character test.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string system_message(int code) {
    char buf[256];
    // GNU strerror_r returns the message pointer (maybe static, maybe buf).
    const char* m = strerror_r(code, buf, sizeof buf);
    return m ? std::string(m) : std::string("Unknown error");
}

// Gives the name that the debug text shows beside the number. Codes not listed share
// "Uncategorized", so the number is what tells them apart.
const char* kind_name(int code) {
    switch (code) {
        case ENOENT: return "NotFound";
        case EACCES:
        case EPERM: return "PermissionDenied";
        case EEXIST: return "AlreadyExists";
        case EINTR: return "Interrupted";
        case EINVAL: return "InvalidInput";
        case ENOSPC: return "StorageFull";
        case ENOTDIR: return "NotADirectory";
        case EISDIR: return "IsADirectory";
        case ENOTEMPTY: return "DirectoryNotEmpty";
        case EROFS: return "ReadOnlyFilesystem";
        case EXDEV: return "CrossesDevices";
        case ETIMEDOUT: return "TimedOut";
        case ECONNREFUSED: return "ConnectionRefused";
        case EAGAIN: return "WouldBlock";
        case EBUSY: return "ResourceBusy";
        default: return "Uncategorized";
    }
}

}  // namespace

IoError IoError::from_errno(int code) { return IoError{code, system_message(code)}; }
IoError IoError::custom(std::string message) { return IoError{0, std::move(message)}; }

std::string IoError::display() const {
    // Code 0 marks a custom message. Otherwise the number follows the text, as in "No such file or
    // directory (os error 2)".
    if (code == 0) return message;
    return message + " (os error " + std::to_string(code) + ")";
}

std::string IoError::debug() const {
    if (code == 0) return "Custom { kind: Other, error: " + debug_quoted(message) + " }";
    return "Os { code: " + std::to_string(code) + ", kind: " + kind_name(code) +
           ", message: " + debug_quoted(message) + " }";
}

DbError DbError::query_returned_no_rows() { return DbError{0, "Query returned no rows", true}; }
DbError DbError::sqlite(int extended_code, std::string message) {
    return DbError{extended_code, std::move(message), false};
}

std::string DbError::display() const { return message; }

std::string DbError::debug() const {
    // A read that found nothing is told by the flag, not by code 0, and its message is left out.
    if (no_rows) return "QueryReturnedNoRows";
    return "SqliteFailure(Error { extended_code: " + std::to_string(code) + " }, Some(" +
           debug_quoted(message) + "))";
}

std::string ImageError::debug() const { return "ImageError(" + debug_quoted(message) + ")"; }

std::string AppError::display() const {
    // The visitor is compiled for each alternative, so a new error type in the variant needs a
    // display method or a branch here.
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Msg>) {
                return e.text;
            } else {
                return e.display();
            }
        },
        v_);
}

std::string AppError::debug(bool alternate) const {
    // Indexed by the variant's position, so the order must follow the declaration of v_. A new
    // alternative needs its name at the same place.
    static const char* const names[] = {"Msg", "Io", "Db", "Image"};
    std::string payload = std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Msg>) {
                return debug_quoted(e.text);
            } else {
                return e.debug();
            }
        },
        v_);
    std::string name = names[v_.index()];
    if (!alternate) return name + "(" + payload + ")";
    return name + "(\n    " + payload + ",\n)";
}

// By default dump throws on invalid UTF-8, which a file name inside a sentence may contain. The
// replace handler puts U+FFFD there instead, so an error can still be reported.
std::string AppError::to_ipc_json() const { return nlohmann::json(display()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Call it straight after the failed system call, because later library calls may change errno.
IoError last_os_error() { return IoError::from_errno(errno); }

}  // namespace vedeve::error
