/*
 * Carries one HTTP request to the model server over a Unix socket and reads the reply by hand.
 * http has connect_to reach and identify the listener, writes head and body with send_all,
 * collects bytes until the peer closes and passes them to parse_answer, which splits head from
 * body and calls dechunk where needed. The identity check must stay ahead of the first send, as
 * the head can carry the key. Failures travel back as text.
 */
#include "llama/http.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "error/error.hpp"
#include "util/text.hpp"

namespace vedeve::llama {

namespace {

constexpr int kConnectLimitS = 5;
constexpr int kSendTimeoutS = 10;

std::string os_text(int code) { return error::IoError::from_errno(code).display(); }

// Closes the socket on every path out.
struct Socket {
    // -1 stands for no socket. The struct must not be copied, as both copies would close the same
    // descriptor.
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

// Connects to the Unix socket at `path`, waiting at most 5 s while the server's queue of
// connections is full; then checks that the process listening there is `pid`. The error is the
// system's text, or what the check found.
Result<void, std::string> connect_to(int fd, const std::filesystem::path& path, pid_t pid) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& name = path.native();
    // Strictly shorter than sun_path, so the zeroed address keeps a closing NUL: with Linux's 108
    // bytes the longest path is 107. An empty name would leave a leading NUL, which Linux reads as
    // an abstract address.
    if (name.empty() || name.size() >= sizeof addr.sun_path) return Err(os_text(ENAMETOOLONG));
    std::copy(name.begin(), name.end(), addr.sun_path);
    // A blocking connect to a Unix socket waits only for room in the listener's queue, and for no
    // longer than the send time-out.
    timeval limit{kConnectLimitS, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int r;
    do r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    while (r != 0 && errno == EINTR);
    // A connect that hits the send time-out fails with EAGAIN, whose own text would mislead, so it
    // is reported as a time-out.
    if (r != 0) return Err(os_text(errno == EAGAIN ? ETIMEDOUT : errno));
    // The credentials of whoever called listen() on the socket: only the child that was started
    // may see the key or a photo.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) return Err(os_text(errno));
    if (peer.pid != pid) return Err("another process (" + std::to_string(peer.pid) + ") listens on its socket");
    return {};
}

// Sends every byte; the error is the system's text.
Result<void, std::string> send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE, which by default ends the whole program. send may take only part of the bytes,
        // hence the loop.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(os_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

bool starts_with_lower(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(line[i]))) != prefix[i]) return false;
    return true;
}

bool is_chunked(std::string_view head) {
    std::size_t at = 0;
    while (at <= head.size()) {
        auto nl = head.find('\n', at);
        std::string_view line = head.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        if (starts_with_lower(line, "transfer-encoding:") && util::lower(line).find("chunked") != std::string::npos)
            return true;
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    return false;
}

// The second whitespace-separated word of the status line as a 16-bit number.
std::optional<std::uint16_t> status_of(std::string_view head) {
    std::string_view line = head.substr(0, head.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    int word = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        if (i == line.size()) break;
        std::size_t b = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (++word == 2) {
            std::string_view w = line.substr(b, i - b);
            std::uint16_t status = 0;
            // The whole word must be a number that fits 16 bits: "200" passes, while "2x0", "-1"
            // and "70000" count as no status.
            auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), status);
            if (ec != std::errc() || end != w.data() + w.size()) return std::nullopt;
            return status;
        }
    }
    return std::nullopt;
}

// A chunk size line: hexadecimal, an optional leading "+", white space around it.
std::optional<std::uint64_t> chunk_size(std::string_view line) {
    if (util::lossy_utf8(line) != line) return std::nullopt;
    std::string t = util::trim_white_space(line);
    std::string_view digits = t;
    // from_chars takes no plus sign, so one is removed first; "+1A" then reads as 26. A minus, a
    // second plus or an extension such as "1A;x" fails below.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t size = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return size;
}

}  // namespace

// For "4\r\nabcd\r\n0\r\n\r\n" the first round reads size 4, appends "abcd" and drops the line end
// after it; the second reads 0 and stops.
std::string dechunk(std::string_view raw) {
    std::string out;
    while (raw.size() > 1) {
        auto crlf = raw.find("\r\n");
        if (crlf == std::string_view::npos) break;
        auto size = chunk_size(raw.substr(0, crlf));
        if (!size || *size == 0) break;
        raw.remove_prefix(crlf + 2);
        // Checked at 64 bits before the casts below, so a huge size cannot be cut down to a small
        // one.
        if (raw.size() < *size) break;
        out.append(raw.substr(0, static_cast<std::size_t>(*size)));
        raw.remove_prefix(static_cast<std::size_t>(*size));
        // The two bytes after the data are skipped without a look at them, and min covers a body
        // that ends before them.
        raw.remove_prefix(std::min<std::size_t>(2, raw.size()));
    }
    return out;
}

Result<Answer, std::string> parse_answer(std::string_view received) {
    auto split = received.find("\r\n\r\n");
    if (split == std::string_view::npos) return Err(std::string("llama-server sent a malformed answer"));
    std::string head = util::lossy_utf8(received.substr(0, split));
    std::string_view body = received.substr(split + 4);
    auto status = status_of(head);
    if (!status) return Err(std::string("llama-server sent no HTTP status"));
    Answer answer;
    answer.status = *status;
    // Dechunking comes before the UTF-8 repair: sizes count the bytes as sent, and a repair may
    // change their number. This order also rejoins a character split across two chunks.
    answer.body = util::lossy_utf8(is_chunked(head) ? dechunk(body) : std::string(body));
    return answer;
}

Result<Answer, std::string> http(const Endpoint& at, std::string_view method, std::string_view path,
                                 std::optional<std::string_view> body, unsigned read_timeout_s,
                                 std::string_view key) {
    Socket sock;
    sock.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock.fd < 0) return Err("llama-server didn't answer: " + os_text(errno));
    if (auto connected = connect_to(sock.fd, at.socket, at.pid); !connected)
        return Err("llama-server didn't answer: " + connected.error());

    // To the system a read limit of 0 means no limit at all. The send limit replaces the 5 s one
    // that connect_to left on the socket.
    timeval rcv{static_cast<time_t>(read_timeout_s), 0};
    timeval snd{kSendTimeoutS, 0};
    (void)::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv);
    (void)::setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd);

    std::string head;
    // "Connection: close" matters: the read loop below ends its answer only when the server
    // closes, and on a connection kept open it would run into the read time-out.
    head.append(method).append(" ").append(path).append(" HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n");
    if (!key.empty()) head.append("Authorization: Bearer ").append(key).append("\r\n");
    if (body) head.append("Content-Type: application/json\r\nContent-Length: ").append(std::to_string(body->size())).append("\r\n");
    head.append("\r\n");
    if (auto sent = send_all(sock.fd, head); !sent) return Err(std::move(sent).error());
    if (body)
        if (auto sent = send_all(sock.fd, *body); !sent) return Err(std::move(sent).error());

    std::string received;
    char buf[16 * 1024];
    for (;;) {
        ssize_t n = ::recv(sock.fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err("llama-server didn't finish its answer: " + os_text(errno));
        }
        // An orderly close marks the end of the answer; Content-Length is not consulted.
        if (n == 0) break;
        received.append(buf, static_cast<std::size_t>(n));
    }
    return parse_answer(received);
}

}  // namespace vedeve::llama
