#include "cloud/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "cloud/signin_page.hpp"
#include "util/text.hpp"

#ifndef VEDEVE_OAUTH_PORTS
#define VEDEVE_OAUTH_PORTS "53682,53683,53684"
#endif

namespace vedeve::cloud::oauth {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a wait looks at its cancel signal.
constexpr milliseconds kSlice{40};

std::string base64url(const unsigned char* bytes, std::size_t length) {
    const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string out(sodium_base64_encoded_len(length, variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, length, variant);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string system_text(int error) { return std::strerror(error); }

int slice_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp(left, milliseconds(0), kSlice).count());
}

// One connection the listener has accepted: first waiting for its one read, then, when it was
// not the callback, being answered. Each has its own limit, so a browser's idle spare
// connections or a silent local client never hold up the connection that carries the callback.
struct Peer {
    int fd = -1;
    Clock::time_point deadline;
    std::string answer;  // empty while the request is awaited
    std::size_t sent = 0;
};

// At most this many connections are kept open at once; a further one pushes out the oldest, so
// a flood of connections can neither exhaust descriptors nor keep a new browser request out.
constexpr std::size_t kMostPeers = 64;

void set_send_limit(int client, Clock::duration limit) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
    timeval send_limit{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
}

void answer_and_close(int client, const std::string& answer) {
    std::size_t sent = 0;
    while (sent < answer.size()) {
        const ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the browser went away: nothing more to tell it
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(client, SHUT_WR);
    ::close(client);
}

// Sends what the socket takes now of a stray request's answer; true once the peer is done with
// (all sent, or the browser went away).
bool answer_some(Peer& peer) {
    while (peer.sent < peer.answer.size()) {
        const ssize_t n =
            ::send(peer.fd, peer.answer.data() + peer.sent, peer.answer.size() - peer.sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        if (n <= 0) return true;
        peer.sent += static_cast<std::size_t>(n);
    }
    ::shutdown(peer.fd, SHUT_WR);
    return true;
}

// A listening socket on 127.0.0.1:port (0: the system's choice), or the errno of the failure.
Result<int, int> listen_on(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Err(errno);
    const int on = 1;
    // A port left in TIME_WAIT by the previous sign-in is free to use again at once.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        const int error = errno;
        ::close(fd);
        return Err(error);
    }
    return fd;
}

}  // namespace

std::string_view port_setting() { return VEDEVE_OAUTH_PORTS; }

std::vector<std::uint16_t> parse_ports(std::string_view text) {
    std::vector<std::uint16_t> ports;
    const std::string whole = util::trim_white_space(text);
    std::string_view rest(whole);
    for (;;) {
        const auto comma = rest.find(',');
        std::string piece = util::trim_white_space(rest.substr(0, comma));
        std::string_view digits(piece);
        if (digits.starts_with('+')) digits.remove_prefix(1);
        std::uint16_t port = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size() && port != 0)
            ports.push_back(port);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return ports;
}

std::string signin_answer(Callback::Kind kind) {
    const SignInPage& page = signin_page(kind);
    std::string out = "HTTP/1.1 ";
    out += page.status;
    out +=
        "\r\nContent-Type: text/html; charset=utf-8\r\n"
        "Cache-Control: no-store\r\n"
        "Referrer-Policy: no-referrer\r\n"
        "Content-Security-Policy: default-src 'none'; img-src data:; style-src 'unsafe-inline'; "
        "script-src 'unsafe-inline'\r\n"
        "Connection: close\r\n\r\n";
    out += page_html(page);
    return out;
}

std::string random_secret() {
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // Two version-4 UUIDs in their standard byte order.
    for (std::size_t uuid : {0u, 16u}) {
        bytes[uuid + 6] = static_cast<unsigned char>((bytes[uuid + 6] & 0x0F) | 0x40);
        bytes[uuid + 8] = static_cast<unsigned char>((bytes[uuid + 8] & 0x3F) | 0x80);
    }
    return base64url(bytes.data(), bytes.size());
}

std::string pkce_challenge(std::string_view verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    return base64url(digest, length);
}

Result<std::string, std::string> authorize_address(const Client& client, std::string_view redirect_uri,
                                                   std::string_view state, std::string_view challenge) {
    auto url = util::Url::parse(client.authorize_url);
    if (!url) return Err(url.error());
    FormPairs pairs = {{"response_type", "code"},
                       {"client_id", client.client_id},
                       {"redirect_uri", std::string(redirect_uri)},
                       {"state", std::string(state)}};
    if (!client.scope.empty()) pairs.emplace_back("scope", client.scope);
    if (client.pkce) {
        pairs.emplace_back("code_challenge", std::string(challenge));
        pairs.emplace_back("code_challenge_method", "S256");
    }
    for (const auto& pair : client.extra_params) pairs.push_back(pair);
    std::string query = url->query.value_or("");
    for (const auto& [name, value] : pairs) {
        if (!query.empty()) query += '&';
        query += util::form_encode(name) + '=' + util::form_encode(value);
    }
    url->query = std::move(query);
    return url->href();
}

Loopback::Loopback(int fd, std::uint16_t port)
    : fd_(fd), port_(port), redirect_uri_("http://127.0.0.1:" + std::to_string(port) + std::string(kCallbackPath)) {}

Loopback::Loopback(Loopback&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_), redirect_uri_(std::move(other.redirect_uri_)) {}

Loopback::~Loopback() { close(); }

void Loopback::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<Callback, std::string> Loopback::wait(std::string_view state, const WaitLimits& limits,
                                             const std::function<bool()>& cancelled) {
    const auto deadline = Clock::now() + limits.wait;
    std::vector<Peer> peers;
    const auto drop = [](Peer& peer) {
        ::close(peer.fd);
        peer.fd = -1;
    };
    const auto drop_all = [&] {
        for (auto& peer : peers) drop(peer);
    };
    std::vector<pollfd> watched;
    for (;;) {
        if (cancelled && cancelled()) {
            drop_all();
            return Err(std::string(kCancelled));
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            drop_all();
            return Err(std::string(kTimedOut));
        }
        // A connection that said nothing in time is closed without a page; one that does not take
        // its page in the same time is closed with what it got.
        for (auto& peer : peers)
            if (now >= peer.deadline) drop(peer);
        std::erase_if(peers, [](const Peer& peer) { return peer.fd < 0; });

        watched.clear();
        watched.push_back({fd_, POLLIN, 0});
        for (const auto& peer : peers)
            watched.push_back({peer.fd, static_cast<short>(peer.answer.empty() ? POLLIN : POLLOUT), 0});
        if (::poll(watched.data(), watched.size(), slice_ms(deadline)) <= 0) continue;

        for (std::size_t i = 0; i < peers.size(); ++i) {
            Peer& peer = peers[i];
            if (watched[i + 1].revents == 0) continue;
            if (!peer.answer.empty()) {
                if (answer_some(peer)) drop(peer);
                continue;
            }
            // The one read of this connection.
            std::string buffer(kRequestLimit, '\0');
            const ssize_t n = ::recv(peer.fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) {
                drop(peer);
                continue;
            }
            buffer.resize(static_cast<std::size_t>(n));
            Callback outcome = read_request(buffer, state);
            if (outcome.kind != Callback::Kind::NotCallback) {
                // The browser that brought the callback gets its whole page before the wait ends;
                // every other connection is closed unanswered, so only this one callback counts.
                const int client = std::exchange(peer.fd, -1);
                drop_all();
                ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) & ~O_NONBLOCK);
                // A browser that stops reading must not hold the sign-in either.
                set_send_limit(client, limits.read);
                answer_and_close(client, signin_answer(outcome.kind));
                return outcome;
            }
            peer.answer = signin_answer(outcome.kind);
            peer.deadline = Clock::now() + limits.read;
            if (answer_some(peer)) drop(peer);
        }
        std::erase_if(peers, [](const Peer& peer) { return peer.fd < 0; });

        if (watched[0].revents == 0) continue;
        for (std::size_t taken = 0; taken < kMostPeers; ++taken) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0) break;  // none left to accept now, or a failed accept: poll again
            if (peers.size() >= kMostPeers) {
                drop(peers.front());
                peers.erase(peers.begin());
            }
            peers.push_back({client, Clock::now() + limits.read, {}, 0});
        }
    }
}

Result<Loopback, std::string> loopback_on(const std::vector<std::uint16_t>& ports) {
    int fd = -1;
    if (ports.empty()) {
        auto bound = listen_on(0);
        if (!bound) return Err(system_text(bound.error()));
        fd = *bound;
    } else {
        for (std::uint16_t port : ports) {
            if (auto bound = listen_on(port)) {
                fd = *bound;
                break;
            }
        }
        if (fd < 0) return Err(std::string("every sign-in port is in use by another app"));
    }
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        ::close(fd);
        return Err(system_text(error));
    }
    return Loopback(fd, ntohs(address.sin_port));
}

Result<Loopback, std::string> loopback() { return loopback_on(parse_ports(port_setting())); }

}  // namespace vedeve::cloud::oauth
