/*
 * A loopback TCP proxy that passes HTTP requests to an upstream port and can break one chosen
 * request on purpose. One thread accepts connections and starts a relay thread for each, which
 * follows request heads and body lengths so that it knows where every request begins and ends.
 * Answers pass through unparsed. A fault is armed from outside, claimed by the matching request
 * and then gone, and the log shows how much of each body went through. Relay threads, callers and
 * the destructor share this state under one mutex.
 */
#include "fakes/cut_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <tuple>

namespace vedeve::fakes {

namespace {

// send may take only part of the bytes, so the rest is tried again until none is left.
// MSG_NOSIGNAL makes a closed peer a plain false result where a SIGPIPE could end the test
// process.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Method, target and Content-Length of a request head (ending in the blank line).
void parse_head(std::string_view head, ProxiedRequest& into) {
    std::string_view line = head.substr(0, head.find("\r\n"));
    auto sp1 = line.find(' ');
    auto sp2 = line.rfind(' ');
    into.method = std::string(line.substr(0, sp1));
    // The target lies between the first and the last space: "PUT /a HTTP/1.1" gives "/a". With
    // fewer than two spaces it is left as it was.
    if (sp1 != std::string_view::npos && sp2 > sp1) into.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    const std::string text = lower(head);
    // The leading line break ties the match to the start of a header line. The searched text is 17
    // characters long, so the number is parsed from just behind the colon; strtoull skips blanks
    // and stops at the line end. Without the header the length keeps its initial value.
    auto at = text.find("\r\ncontent-length:");
    if (at != std::string::npos) into.length = std::strtoull(text.c_str() + at + 17, nullptr, 10);
}

}  // namespace

struct CutProxy::Impl {
    int upstream = 0;
    int listen_fd = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    // Guards all the fields below. Those above are set before the acceptor thread starts, apart
    // from the stop flag, which is atomic.
    mutable std::mutex mu;
    std::vector<ProxiedRequest> log;
    std::optional<ProxyFault> fault;
    int counted = 0;  // requests of the fault's method since it was armed
    int connections = 0;
    // Client sockets with a running relay, kept so that the destructor can wake their threads.
    std::set<int> open;
    std::list<std::thread> threads;

    void accept_loop() {
        while (!stopping) {
            // The wait ends after 100 ms at the latest, so the loop notices the stop flag even
            // when nobody connects.
            pollfd p{listen_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::lock_guard lk(mu);
            if (stopping) {
                ::close(client);
                return;
            }
            const int id = ++connections;
            // The socket is registered while the lock is held, before its thread can reach the
            // erase below.
            open.insert(client);
            threads.emplace_back([this, client, id] {
                relay(client, id);
                // Removing and closing happen under one lock. Otherwise the destructor could shut
                // down a descriptor number that had already been given to another socket.
                std::lock_guard lk(mu);
                open.erase(client);
                ::close(client);
            });
        }
    }

    // Logs a request whose head has just passed; the fault it is to suffer, if any.
    std::pair<std::size_t, std::optional<ProxyFault>> begin(ProxiedRequest request) {
        std::lock_guard lk(mu);
        std::optional<ProxyFault> hit;
        // The count rises only for requests with the fault's method, so nth = 2 with PUT hits the
        // second PUT whatever comes between. Resetting the fault makes it strike once.
        if (fault && fault->method == request.method && ++counted == fault->nth) {
            hit = fault;
            fault.reset();
        }
        log.push_back(std::move(request));
        // The index stays valid because entries are only ever appended.
        return {log.size() - 1, hit};
    }
    void passed(std::size_t index, std::uint64_t bytes, bool broken) {
        std::lock_guard lk(mu);
        log[index].passed += bytes;
        log[index].broken = log[index].broken || broken;
    }

    void relay(int client, int id) {
        int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(upstream));
        // On failure the relay just returns, and the thread that called it closes the client
        // socket.
        if (up < 0 || ::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (up >= 0) ::close(up);
            return;
        }
        std::string in;                // client bytes not yet passed on
        std::uint64_t left = 0;        // body bytes of the current request still to pass
        std::size_t current = 0;       // its log entry
        std::optional<ProxyFault> hit;  // the fault the current request suffers
        std::uint64_t body_passed = 0;
        bool losing = false;           // the next answer bytes end both connections
        char buf[64 * 1024];
        // This flag hides the set of sockets with the same name inside the loop.
        for (bool open = true; open && !stopping;) {
            pollfd p[2] = {{client, POLLIN, 0}, {up, POLLIN, 0}};
            if (::poll(p, 2, 100) <= 0) continue;
            if (p[1].revents != 0) {
                ssize_t n = ::recv(up, buf, sizeof buf, 0);
                if (n <= 0) break;
                // The request has reached the upstream in full, but its answer is dropped here and
                // the entry marked broken, so the client cannot tell whether it was carried out.
                if (losing) {
                    passed(current, 0, true);
                    break;
                }
                if (!send_all(client, std::string_view(buf, static_cast<std::size_t>(n)))) break;
            }
            if (p[0].revents == 0) continue;
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, static_cast<std::size_t>(n));
            // One read may hold several requests or just a piece of one, so the loop runs until
            // the buffer is empty or ends in an unfinished head.
            while (open && !in.empty()) {
                // No body bytes are due, so what follows is the head of the next request.
                if (left == 0) {
                    auto end = in.find("\r\n\r\n");
                    if (end == std::string::npos) break;
                    ProxiedRequest request;
                    request.connection = id;
                    parse_head(std::string_view(in).substr(0, end + 4), request);
                    left = request.length;
                    std::tie(current, hit) = begin(std::move(request));
                    body_passed = 0;
                    open = send_all(up, std::string_view(in).substr(0, end + 4));
                    in.erase(0, end + 4);
                } else {
                    std::uint64_t take = std::min<std::uint64_t>(left, in.size());
                    bool cut = false;
                    if (hit && hit->kind == ProxyFault::CutBody && body_passed + take >= hit->after) {
                        // Shortens the piece to end exactly at the cut. With after = 100, 80 bytes
                        // passed and 50 waiting, 130 reaches the limit, so 20 more go through and
                        // then both connections end.
                        take = hit->after - body_passed;
                        cut = true;
                    }
                    open = send_all(up, std::string_view(in).substr(0, static_cast<std::size_t>(take)));
                    in.erase(0, static_cast<std::size_t>(take));
                    body_passed += take;
                    left -= take;
                    passed(current, take, cut);
                    if (cut) open = false;
                }
                // Reached once the whole request has been passed on, which for a request without a
                // body is right after its head.
                if (open && left == 0 && hit && hit->kind == ProxyFault::LoseAnswer) losing = true;
            }
        }
        // Unread bytes make the close a reset, as a connection that dies mid-request would.
        ::close(up);
        ::shutdown(client, SHUT_RDWR);
    }
};

CutProxy::CutProxy(int upstream_port) : impl_(std::make_unique<Impl>()) {
    impl_->upstream = upstream_port;
    impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in the address is 0, so the system picks a free one and getsockname reads back
    // which it was.
    if (impl_->listen_fd < 0 || ::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listen_fd, 64) != 0 ||
        ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // The destructor does not run for an object whose constructor throws, so the socket is
        // closed here.
        if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
        throw std::runtime_error("cut proxy: cannot listen on 127.0.0.1");
    }
    impl_->port = ntohs(addr.sin_port);
    // Started last, when the socket and port are set. The thread uses the Impl on the heap and not
    // the CutProxy itself.
    impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

// The order matters: the acceptor is joined first so that no new relay can appear, then the open
// sockets are shut down to wake the relays.
CutProxy::~CutProxy() {
    impl_->stopping = true;
    impl_->acceptor.join();
    ::close(impl_->listen_fd);
    std::list<std::thread> threads;
    {
        std::lock_guard lk(impl_->mu);
        for (int fd : impl_->open) ::shutdown(fd, SHUT_RDWR);
        // The threads are moved out and joined without the lock, because each relay needs the lock
        // to finish and joining under it would deadlock.
        threads.swap(impl_->threads);
    }
    for (auto& t : threads) t.join();
}

int CutProxy::port() const { return impl_->port; }

std::string CutProxy::base() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void CutProxy::arm(ProxyFault fault) {
    std::lock_guard lk(impl_->mu);
    impl_->fault = std::move(fault);
    // Counting starts afresh, so requests seen before arming do not count towards nth. A fault
    // that has not struck yet is replaced.
    impl_->counted = 0;
}

std::vector<ProxiedRequest> CutProxy::log() const {
    std::lock_guard lk(impl_->mu);
    return impl_->log;
}

}  // namespace vedeve::fakes
