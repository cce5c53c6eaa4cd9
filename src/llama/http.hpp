// llama::http: the one small blocking HTTP/1.1 client of the local model server. Each call opens
// its own connection to the server's Unix socket, makes sure the process listening there is the
// server this program started (the socket's peer credentials) before a byte goes out, sends one
// request with "Connection: close" (and the server's key as a bearer token), reads until the
// server closes and parses the status and body itself, chunked bodies included. No shared state:
// any number of threads may call it at once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vedeve::llama {

struct Answer {
    std::uint16_t status = 0;
    std::string body;  // invalid UTF-8 replaced
};

// Where a model server answers: the Unix socket it listens on, and the process that must be the
// one listening there.
struct Endpoint {
    std::filesystem::path socket;
    pid_t pid = -1;
};

// Connects to the endpoint's socket within 5 s, refuses a listener other than `at.pid` before
// sending anything, sends the request (a JSON `body` when given) and reads the whole answer, each
// read waiting at most `read_timeout_s` seconds and each write 10 s. A non-empty `key` goes out as
// "Authorization: Bearer {key}". Any numeric status is an answer; the error is one of the texts
// the callers show ("llama-server didn't answer: …", the system's text of a failed write,
// "llama-server didn't finish its answer: …", "llama-server sent a malformed answer",
// "llama-server sent no HTTP status").
Result<Answer, std::string> http(const Endpoint& at, std::string_view method, std::string_view path,
                                 std::optional<std::string_view> body, unsigned read_timeout_s,
                                 std::string_view key = {});

// The status and body of a whole received answer (the part of `http` after the last read).
Result<Answer, std::string> parse_answer(std::string_view received);

// Decodes a chunked body leniently: it never fails and stops quietly at the first size line it
// cannot use (a chunk extension included), at the last chunk, or at a chunk cut short (which is
// dropped). Trailers are ignored.
std::string dechunk(std::string_view raw);

}  // namespace vedeve::llama
