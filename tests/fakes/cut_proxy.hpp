// A loopback TCP proxy in front of one fake service that reads just enough HTTP/1.1 on the way in
// (request heads and Content-Length bodies) to log each request as it passes and to break one on
// purpose: cut its connection after part of its body, or pass the whole request on and lose the
// answer (both connections close before any answer byte reaches the client). Each client
// connection gets one upstream connection of its own, so a client's reuse of a connection shows
// in the log. Thread-safe; the proxy stops with the object.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vedeve::fakes {

struct ProxyFault {
    enum Kind { CutBody, LoseAnswer };
    Kind kind = CutBody;
    std::string method;          // the request to break: the `nth` with this method (from 1)...
    int nth = 1;
    std::uint64_t after = 0;     // CutBody: body bytes passed on before the cut
};

struct ProxiedRequest {
    int connection = 0;          // client connections numbered from 1 in accept order
    std::string method;
    std::string target;
    std::uint64_t length = 0;    // the declared Content-Length
    std::uint64_t passed = 0;    // body bytes passed on to the service
    bool broken = false;         // the fault hit this request
};

class CutProxy {
public:
    // Listens on a free 127.0.0.1 port and relays to 127.0.0.1:`upstream_port`. Throws when it
    // cannot listen.
    explicit CutProxy(int upstream_port);
    ~CutProxy();
    CutProxy(const CutProxy&) = delete;
    CutProxy& operator=(const CutProxy&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT"
    std::string base() const;
    // Arms one fault (replacing an armed one that has not hit yet); counting starts now.
    void arm(ProxyFault fault);
    // Every request seen so far, in arrival order.
    std::vector<ProxiedRequest> log() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vedeve::fakes
