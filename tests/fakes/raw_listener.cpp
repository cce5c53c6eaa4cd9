// The raw HTTP/1.1 listener: one thread per connection, headers kept in arrival order, any method
// with a body (OPTIONS included), and faults that end a connection in the middle of a body.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <list>
#include <set>
#include <stdexcept>
#include <strings.h>
#include <thread>

#include "fakes/listeners.hpp"

namespace vedeve::fakes::detail {

namespace {

const char* reason(int status) {
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t");
    // For " a b " the first search gives 1 and the last gives 3, so three characters are kept,
    // inner space included. A blank value has already returned empty here.
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

// One client connection with its read buffer.
class Conn {
public:
    // Conn uses the descriptor but does not own it: the connection thread in accept_loop closes it
    // once serve_one returns false.
    explicit Conn(int fd) : fd_(fd) {}

    // Reads more bytes into the buffer; false at end of stream or error.
    bool fill(std::size_t at_most = 64 * 1024) {
        char buf[64 * 1024];
        ssize_t n;
        do n = ::recv(fd_, buf, std::min(sizeof buf, at_most), 0);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        buf_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    // A line ending in CRLF (without it), reading as needed; nothing at end of stream.
    std::optional<std::string> line(std::size_t limit = 64 * 1024) {
        // Bytes after the CRLF stay in buf_, where the next line or take finds them; a body that
        // arrives together with its headers depends on this.
        for (;;) {
            auto nl = buf_.find("\r\n");
            if (nl != std::string::npos) {
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 2);
                return l;
            }
            if (buf_.size() > limit || !fill()) return std::nullopt;
        }
    }

    // Up to `n` body bytes: buffered ones first, else one read of at most `n`.
    std::string_view take(std::size_t n) {
        // Reading at most n leaves later bytes with the kernel, so a slow or limited reader is
        // felt by the sender. For n above zero, an empty result means the stream ended or failed.
        if (buf_.empty() && !fill(n)) return {};
        std::size_t k = std::min(n, buf_.size());
        // Copied because buf_ shifts on the next line; the returned view lasts until the next
        // take. With 10 bytes buffered and n at 4, it gives 4 and leaves 6.
        taken_.assign(buf_, 0, k);
        buf_.erase(0, k);
        return taken_;
    }

    bool send_all(const char* data, std::size_t len) {
        while (len > 0) {
            // send may accept part of the data, so the loop moves on by what was taken.
            // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising
            // SIGPIPE, which would end the process.
            ssize_t n = ::send(fd_, data, len, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data += n;
            len -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool send_all(std::string_view s) { return send_all(s.data(), s.size()); }

    int fd() const { return fd_; }

private:
    int fd_;
    std::string buf_;
    std::string taken_;
};

class RawFront : public Front {
public:
    RawFront(Engine& engine, int port, const std::filesystem::path& unix_socket) : engine_(engine) {
        if (!unix_socket.empty()) {
            listen_unix(unix_socket);
            return;
        }
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd_ < 0) throw std::runtime_error("fake service: socket failed");
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        socklen_t len = sizeof addr;
        // Port 0 asks the kernel for a free port, and getsockname writes the chosen one back into
        // addr for port_. A failure closes the descriptor before throwing, because the destructor
        // does not run for an object whose constructor throws.
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_fd_, 64) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::close(listen_fd_);
            throw std::runtime_error("fake service: cannot bind 127.0.0.1");
        }
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~RawFront() override { stop(); }

    void listen_unix(const std::filesystem::path& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string& name = path.native();
        // One byte of sun_path is kept for the terminating zero that addr{} already put there, so
        // a name exactly as long as the array is refused.
        if (name.size() >= sizeof addr.sun_path) throw std::runtime_error("fake service: socket path too long");
        std::copy(name.begin(), name.end(), addr.sun_path);
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd_ < 0) throw std::runtime_error("fake service: socket failed");
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
            ::close(listen_fd_);
            throw std::runtime_error("fake service: cannot listen on " + name);
        }
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    int port() const override { return port_; }

    void stop() override {
        if (!acceptor_.joinable()) return;
        {
            // Setting closing_ and shutting down the open connections under one lock leaves no
            // gap: a connection is either in open_ and shut down here, or accept_loop sees
            // closing_ and closes it. The shutdown wakes threads blocked in recv.
            std::lock_guard lk(mu_);
            closing_ = true;
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        ::shutdown(listen_fd_, SHUT_RDWR);
        // The accept loop leaves on engine_.stopping(), or on a connection accepted after closing_
        // is set, so the engine should already be stopping when stop is called. The listening
        // descriptor is closed after this join so that its number cannot be reused while the loop
        // still polls it.
        acceptor_.join();
        ::close(listen_fd_);
        std::list<std::thread> threads;
        {
            // The list is moved out and joined without the lock, because a connection thread takes
            // mu_ to remove its descriptor before it ends; joining under the lock would deadlock.
            std::lock_guard lk(mu_);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }

private:
    void accept_loop() {
        for (;;) {
            pollfd p{listen_fd_, POLLIN, 0};
            int ready = ::poll(&p, 1, 100);
            if (engine_.stopping()) return;
            if (ready <= 0) continue;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (engine_.stopping()) return;
                continue;
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard lk(mu_);
            if (closing_) {
                ::close(fd);
                return;
            }
            open_.insert(fd);
            threads_.emplace_back([this, fd] {
                Conn conn(fd);
                while (serve_one(conn)) {
                }
                // The descriptor leaves open_ and is closed under one lock; otherwise stop could
                // shut down a number the kernel had already given to something else.
                std::lock_guard lk(mu_);
                open_.erase(fd);
                ::close(fd);
            });
        }
    }

    // Serves one request; true when the connection stays open for another.
    bool serve_one(Conn& conn) {
        auto request_line = conn.line();
        if (!request_line || request_line->empty()) return false;
        // The target is what lies between the first and the last space: in "GET /a HTTP/1.1" they
        // are at 3 and 6, giving "/a". A line with fewer than two spaces ends the connection
        // without an answer.
        auto sp1 = request_line->find(' ');
        auto sp2 = request_line->rfind(' ');
        if (sp1 == std::string::npos || sp2 == sp1) return false;
        std::string method = request_line->substr(0, sp1);
        std::string target = request_line->substr(sp1 + 1, sp2 - sp1 - 1);
        bool http10 = request_line->substr(sp2 + 1) == "HTTP/1.0";
        Headers headers;
        for (;;) {
            auto l = conn.line();
            if (!l) return false;
            if (l->empty()) break;
            auto colon = l->find(':');
            if (colon == std::string::npos) return false;
            headers.emplace_back(l->substr(0, colon), trim(std::string_view(*l).substr(colon + 1)));
        }
        Request head = make_head(method, target, headers);
        bool chunked = head.header("Transfer-Encoding").value_or("").find("chunked") != std::string::npos;
        std::uint64_t length = 0;
        if (auto cl = head.header("Content-Length")) length = std::strtoull(cl->c_str(), nullptr, 10);
        bool keep_open = !http10 && !iequals(head.header("Connection").value_or(""), "close");
        bool has_body = chunked || length > 0;
        bool wants_continue = has_body && iequals(head.header("Expect").value_or(""), "100-continue");

        // Paths under "/__fake/" go to engine_.control instead of begin, answer and finish, so
        // they create no exchange. Their body is read whole, with no limit and no faults applied
        // to the reading.
        if (head.path.rfind("/__fake/", 0) == 0) {
            std::string body;
            if (wants_continue && !conn.send_all("HTTP/1.1 100 Continue\r\n\r\n")) return false;
            if (!read_body(conn, chunked, length, {}, [&](std::string_view d) { return body.append(d), true; }))
                return false;
            Reply r = *engine_.control(method, head.path, body);
            return write_answer(conn, r, nullptr, keep_open).closed_early == false && keep_open;
        }

        // The exchange begins before the body is read because the faults in its reply decide how
        // the body is read. What is needed from head was taken out above, as it is moved away
        // here.
        Exchange ex = engine_.begin(std::move(head));
        const Faults& f = ex.reply.faults;
        if ((f.stall || f.stall_forever || f.slow_read) && has_body) {
            // A small receive buffer makes a slow or stalled reader felt by the sender at once.
            int small = 4096;
            ::setsockopt(conn.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        // A stall with no stall_after happens before the body and before any 100 Continue, so a
        // client waiting for that line is held up too.
        if ((f.stall || f.stall_forever) && !f.stall_after) {
            if (f.stall_forever) {
                engine_.pause_forever();
                engine_.finish(ex, 0, 0, true);
                return false;
            }
            if (!engine_.pause(*f.stall)) return false;
        }
        if (wants_continue && !conn.send_all("HTTP/1.1 100 Continue\r\n\r\n")) return false;
        BodySink sink(ex);
        auto start = std::chrono::steady_clock::now();
        bool complete = true;
        if (has_body) {
            // hang_up_after wins when both limits are set; with neither, the limit is empty and
            // the whole body is read.
            auto limit = f.hang_up_after ? f.hang_up_after : f.prefix_only;
            complete = read_body(conn, chunked, length, limit, [&](std::string_view d) {
                sink.add(d.data(), d.size());
                return !f.slow_read || engine_.throttle(start, sink.length(), *f.slow_read);
            });
        }
        // Marks a body stopped by prefix_only, which still gets an answer. With prefix_only 10, a
        // 30-byte body stops at 10 and is cut, a 10-byte body is complete, and a client that
        // leaves after 6 bytes is neither, so that exchange ends unanswered.
        bool cut = f.prefix_only && !complete && sink.length() >= *f.prefix_only;
        engine_.record_body(ex, sink, complete);
        if (f.hang_up_after) {
            // Gone mid-body: the client sees the connection end with no answer.
            engine_.finish(ex, 0, 0, true);
            return false;
        }
        if (!complete && !cut) {
            engine_.finish(ex, 0, 0, true);
            return false;
        }
        Reply r = engine_.answer(ex);
        if (r.delay.count() > 0 && !engine_.pause(r.delay)) return false;
        if (r.verbatim) {
            // The exchange is the test's own bytes, whatever they say; the close ends the answer.
            bool sent = conn.send_all(*r.verbatim);
            engine_.finish(ex, r.status, sent ? r.verbatim->size() : 0, !sent);
            ::shutdown(conn.fd(), SHUT_WR);
            return false;
        }
        // The unread rest of the body would be taken for the next request line, so this connection
        // cannot serve another request.
        if (cut) keep_open = false;
        Outcome out = write_answer(conn, r, &ex, keep_open && !r.faults.drop_after);
        engine_.finish(ex, r.status, out.sent, out.closed_early);
        if (out.closed_early) return false;
        if (cut) linger_after_prefix(conn);
        return keep_open;
    }

    // Reads a request body (Content-Length or chunked), at most `limit` bytes of it; false when
    // the stream ended early or `take` refused.
    template <class Take>
    bool read_body(Conn& conn, bool chunked, std::uint64_t length, std::optional<std::uint64_t> limit, Take take) {
        std::uint64_t got = 0;
        auto want = [&](std::uint64_t n) {
            return limit ? std::min<std::uint64_t>(n, *limit - std::min(got, *limit)) : n;
        };
        auto read_exact = [&](std::uint64_t n) {
            while (n > 0) {
                // For a 50000-byte body with a limit of 20000, full pieces ask for 16384, then
                // 3616, then 0, and that 0 reports the body as cut short. A body that ends exactly
                // at the limit leaves the loop first and counts as whole.
                std::uint64_t w = want(std::min<std::uint64_t>(n, 16 * 1024));
                if (w == 0) return false;
                auto piece = conn.take(static_cast<std::size_t>(w));
                if (piece.empty()) return false;
                got += piece.size();
                n -= piece.size();
                if (!take(piece)) return false;
            }
            return true;
        };
        if (!chunked) return read_exact(length);
        for (;;) {
            auto size_line = conn.line();
            if (!size_line) return false;
            // The size is hexadecimal and parsing stops at the first other character, so "1a;x=1"
            // gives 26 and the extension is ignored.
            std::uint64_t size = std::strtoull(size_line->c_str(), nullptr, 16);
            if (size == 0) {
                for (;;) {
                    auto trailer = conn.line();
                    if (!trailer) return false;
                    if (trailer->empty()) return true;
                }
            }
            if (!read_exact(size)) return false;
            // Takes the CRLF that follows the chunk's data. Left in place, it would read as an
            // empty size line, parse as 0 and end the body early.
            if (!conn.line()) return false;
        }
    }

    // sent counts body bytes, without the head or chunk framing. closed_early means the answer did
    // not go out whole, and serve_one then ends the connection.
    struct Outcome {
        std::uint64_t sent = 0;
        bool closed_early = false;
    };

    Outcome write_answer(Conn& conn, const Reply& r, const Exchange* ex, bool keep_open) {
        std::uint64_t total = body_size(r);
        bool head_only = ex && ex->request.method == "HEAD";
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
        // These three are left out of the copy because the lines below write them from the reply
        // and the connection's state; copying them could send them twice.
        for (const auto& [k, v] : r.headers)
            if (!iequals(k, "Content-Length") && !iequals(k, "Connection") && !iequals(k, "Content-Type"))
                head += k + ": " + v + "\r\n";
        if (auto type = content_type(r)) head += "Content-Type: " + *type + "\r\n";
        // An unsized answer carries no Content-Length, so chunked coding marks its end. A HEAD
        // answer has no body to frame and states the length instead.
        const bool chunked = r.faults.unsized && !head_only;
        head += chunked ? std::string("Transfer-Encoding: chunked\r\n") : "Content-Length: " + std::to_string(total) + "\r\n";
        if (!keep_open) head += "Connection: close\r\n";
        head += "\r\n";
        Outcome out;
        if (!conn.send_all(head)) return {0, true};
        if (head_only) return out;
        // In a chunked answer each piece becomes one chunk: 255 bytes go out as "ff", CRLF, the
        // data, CRLF. n must not be 0, since a zero chunk ends the body.
        auto piece = [&](const char* data, std::size_t n) {
            if (!chunked) return conn.send_all(data, n);
            char size[32];
            int len = std::snprintf(size, sizeof size, "%zx\r\n", n);
            return conn.send_all(size, static_cast<std::size_t>(len)) && conn.send_all(data, n) && conn.send_all("\r\n");
        };
        auto last = [&] { return !chunked || conn.send_all("0\r\n\r\n"); };
        if (total == 0) return last() ? out : Outcome{0, true};
        AnswerPacer pacer(engine_, r.faults, total);
        std::ifstream file;
        if (r.body_file) file.open(*r.body_file, std::ios::binary);
        std::string chunk;
        // The pacer chooses the size of each piece and ends the answer by returning 0. File reads
        // need no seek, since each takes the next n bytes and sent grows by the same n.
        while (out.sent < total) {
            std::size_t n = pacer.next(out.sent, 64 * 1024);
            if (n == 0) return {out.sent, true};
            const char* data;
            if (r.body_file) {
                chunk.resize(n);
                if (!file.read(chunk.data(), static_cast<std::streamsize>(n))) return {out.sent, true};
                data = chunk.data();
            } else {
                data = r.body.data() + out.sent;
            }
            if (!piece(data, n)) return {out.sent, true};
            out.sent += n;
            if (pacer.dropping(out.sent) || !pacer.after(out.sent)) return {out.sent, out.sent < total};
        }
        if (!last()) return {out.sent, true};
        return out;
    }

    // After answering a request whose body was cut short, the rest of it may still arrive: read
    // and discard it for a while before closing, so the client sees the answer rather than a reset.
    void linger_after_prefix(Conn& conn) {
        ::shutdown(conn.fd(), SHUT_WR);
        // Quiet polls are counted and arriving data does not reset the count, so the wait ends
        // after about 2 seconds of silence in total (20 times 100 ms), or sooner when the client
        // closes or the engine stops.
        for (int idle = 0; idle < 20 && !engine_.stopping();) {
            pollfd p{conn.fd(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                ++idle;
                continue;
            }
            if (conn.take(64 * 1024).empty()) return;
        }
    }

    Engine& engine_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    // Guards closing_, open_ and threads_. listen_fd_ needs no lock, as it is set before the
    // accept thread starts and closed after that thread is joined.
    std::mutex mu_;
    bool closing_ = false;
    std::set<int> open_;
    std::list<std::thread> threads_;
};

}  // namespace

// The accept thread is already running when this returns; a socket that cannot be set up is
// reported as std::runtime_error.
std::unique_ptr<Front> start_raw(Engine& engine, int port, const std::filesystem::path& unix_socket) {
    return std::make_unique<RawFront>(engine, port, unix_socket);
}

}  // namespace vedeve::fakes::detail
