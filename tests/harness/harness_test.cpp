// The test harness itself: every test program starts with every remote address on the closed
// local port, the scripts derive the same list of variables as the platform layer, and inside the
// sealed network a connection to any address beyond this machine fails at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/remotes.hpp"
#include "support/testkit.hpp"

using namespace vedeve;

namespace {

const std::string kSealedRun = std::string(VEDEVE_SOURCE_DIR) + "/tests/support/sealed-run";

std::set<std::string> platform_variables() {
    std::set<std::string> names;
    for (const auto& remote : platform::remotes()) names.insert(remote.variable);
    return names;
}

std::set<std::string> lines_of(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.insert(line);
    return lines;
}

// The network interfaces of this process's network namespace.
std::set<std::string> interfaces() {
    std::set<std::string> names;
    std::ifstream dev("/proc/self/net/dev");
    std::string line;
    while (std::getline(dev, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;  // the two heading lines
        auto first = line.find_first_not_of(' ');
        names.insert(line.substr(first, colon - first));
    }
    return names;
}

struct Closer {
    int fd;
    ~Closer() {
        if (fd >= 0) ::close(fd);
    }
};

// A non-blocking connect: 0 when it completed or is under way, else its errno.
int connect_errno(int family, const char* address, int port) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    Closer closer{fd};
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, address, &in->sin_addr);
        length = sizeof *in;
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET6, address, &in6->sin6_addr);
        length = sizeof *in6;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) return 0;
    return errno == EINPROGRESS ? 0 : errno;
}

}  // namespace

TEST(Harness, EveryRemoteAddressStartsOnTheClosedPort) {
    for (const auto& remote : platform::remotes()) {
        const char* value = std::getenv(remote.variable);
        ASSERT_NE(value, nullptr) << remote.variable;
        EXPECT_EQ(std::string(value), platform::kClosedPort) << remote.variable;
        EXPECT_EQ(platform::remote_address(remote.remote), platform::kClosedPort) << remote.variable;
    }
}

TEST(Harness, TheScriptsSealTheSameVariablesAsThePlatformLayer) {
    const auto listed = lines_of(testkit::run_capture(kSealedRun + " --list-remotes"));
    EXPECT_EQ(listed, platform_variables());

    // A command run through the script sees each of them on the closed port, even one the caller
    // had pointed elsewhere.
    const auto seen = testkit::run_capture("VUSK_VEDEVE_SERVER=https://vuskfolio.com " + kSealedRun +
                                           " -- env 2>/dev/null");
    std::set<std::string> closed;
    for (const auto& line : lines_of(seen))
        if (line.ends_with(std::string("=") + std::string(platform::kClosedPort)))
            closed.insert(line.substr(0, line.find('=')));
    for (const auto& name : platform_variables()) EXPECT_TRUE(closed.count(name)) << name;
}

// The deliberate probe: inside the sealed network, connections beyond this machine fail at once
// because there is no route, so nothing is ever sent. It probes only once it has seen that the
// namespace holds loopback alone; elsewhere it would reach the real network, so it skips.
TEST(Harness, NoConnectionLeavesTheSealedNetwork) {
    const auto names = interfaces();
    const bool expected = std::getenv("VEDEVE_SEALED_NETWORK") != nullptr;
    if (names != std::set<std::string>{"lo"}) {
        if (expected) {
            std::string list;
            for (const auto& n : names) list += n + " ";
            FAIL() << "the sealed network has interfaces other than loopback: " << list;
        }
        GTEST_SKIP() << "not in a network namespace with loopback only; a probe here would leave this machine";
    }

    struct Probe {
        int family;
        const char* address;
        int port;
    };
    const std::vector<Probe> probes = {
        {AF_INET, "1.1.1.1", 443},                // a public resolver
        {AF_INET, "192.0.2.1", 80},               // TEST-NET-1
        {AF_INET, "198.51.100.7", 443},           // TEST-NET-2
        {AF_INET6, "2606:4700:4700::1111", 443},  // a public resolver
        {AF_INET6, "2001:db8::1", 80},            // documentation prefix
    };
    for (const auto& p : probes) {
        const int err = connect_errno(p.family, p.address, p.port);
        if (p.family == AF_INET6 && err == EAFNOSUPPORT) continue;
        EXPECT_EQ(err, ENETUNREACH) << p.address << ": " << (err ? std::strerror(err) : "connected");
    }
}

TEST(Harness, LoopbackStillWorksInTheSealedNetwork) {
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    Closer closer{server};
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&in), sizeof in), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(server, 1), 0);
    socklen_t length = sizeof in;
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&in), &length), 0);

    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    Closer client_closer{client};
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&in), sizeof in), 0) << std::strerror(errno);
}
