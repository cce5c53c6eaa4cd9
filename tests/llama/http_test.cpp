// The model server's HTTP exchange against answers sent byte for byte by the raw listener.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes/framework.hpp"
#include "llama/http.hpp"

using namespace vedeve;

namespace {

fakes::Reply verbatim(std::string bytes) {
    fakes::Reply r;
    r.verbatim = std::move(bytes);
    return r;
}

// A loopback port that nothing listens on (bound, then let go).
std::uint16_t closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::string outcome(const Result<llama::Answer, std::string>& r) {
    if (!r) return "error: " + r.error();
    return std::to_string(r->status) + " " + r->body;
}

}  // namespace

TEST(LlamaHttp, ReadsEachKindOfAnswerAsTheServerSentIt) {
    struct Case {
        const char* what;
        std::string answer;
        std::string expected;
    };
    const Case cases[] = {
        {"loading", "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n\r\n{\"error\":\"Loading model\"}",
         "503 {\"error\":\"Loading model\"}"},
        {"chunked in capitals", "HTTP/1.1 200 OK\r\nTransfer-Encoding: CHUNKED\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
         "200 hello world"},
        {"a length never cuts the body", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nwhole body", "200 whole body"},
        {"five bytes and the last chunk", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n",
         "200 abcde"},
        {"a chunk extension", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n5;x=1\r\nabcde\r\n0\r\n\r\n", "200 "},
        {"cut inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n8\r\nde", "200 abc"},
        {"a status line alone", "HTTP/1.1 200 OK\r\n", "error: llama-server sent a malformed answer"},
        {"no status number", "HTTP/1.1 OK\r\n\r\n{}", "error: llama-server sent no HTTP status"},
        {"a status out of range", "HTTP/1.1 70000 Big\r\n\r\n", "error: llama-server sent no HTTP status"},
        {"bytes that are not UTF-8", "HTTP/1.1 200 OK\r\n\r\na\xff" "b", "200 a\xEF\xBF\xBD" "b"},
        {"bare line feeds in the head", "HTTP/1.0 404 Not Found\nX: y\r\n\r\nnone", "404 none"},
    };
    auto svc = fakes::FakeService::start({fakes::Listener::Raw});
    for (const auto& c : cases) {
        svc->push("GET", "/health", verbatim(c.answer));
        auto r = llama::http(static_cast<std::uint16_t>(svc->port()), "GET", "/health", std::nullopt, 3);
        EXPECT_EQ(outcome(r), c.expected) << c.what;
    }
}

TEST(LlamaHttp, SendsOneRequestWithItsKeyAndBodyAndClosesTheConnection) {
    auto svc = fakes::FakeService::start({fakes::Listener::Raw});
    svc->push("POST", "/v1/chat/completions", verbatim("HTTP/1.1 200 OK\r\n\r\n{\"ok\":true}"));
    const std::string body = R"({"messages":[{"role":"user","content":"héllo"}]})";
    auto r = llama::http(static_cast<std::uint16_t>(svc->port()), "POST", "/v1/chat/completions", body, 300, "k3y");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body, "{\"ok\":true}");
    auto log = svc->wait_log(1);
    ASSERT_EQ(log.size(), 1u);
    const auto& req = log[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/v1/chat/completions");
    EXPECT_EQ(req.header("Host"), "127.0.0.1:" + std::to_string(svc->port()));
    EXPECT_EQ(req.header("Connection"), "close");
    EXPECT_EQ(req.header("Authorization"), "Bearer k3y");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(req.body, body);

    // Without a body and a key: neither header goes out.
    svc->push("GET", "/health", verbatim("HTTP/1.1 200 OK\r\n\r\n"));
    ASSERT_TRUE(llama::http(static_cast<std::uint16_t>(svc->port()), "GET", "/health", std::nullopt, 3));
    log = svc->wait_log(2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[1].header("Authorization"));
    EXPECT_FALSE(log[1].header("Content-Length"));
    EXPECT_FALSE(log[1].header("Content-Type"));
}

TEST(LlamaHttp, NamesWhyThereWasNoAnswer) {
    auto refused = llama::http(closed_port(), "GET", "/health", std::nullopt, 3);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("llama-server didn't answer: Connection refused", 0), 0u) << refused.error();

    // A server that takes longer than the read time-out to answer.
    auto svc = fakes::FakeService::start({fakes::Listener::Raw});
    auto slow = verbatim("HTTP/1.1 200 OK\r\n\r\nlate");
    slow.delay = std::chrono::milliseconds(3000);
    svc->push("GET", "/health", slow);
    auto timed_out = llama::http(static_cast<std::uint16_t>(svc->port()), "GET", "/health", std::nullopt, 1);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().rfind("llama-server didn't finish its answer: ", 0), 0u) << timed_out.error();
}

TEST(LlamaHttp, DechunksLenientlyAndStopsAtWhatItCannotUse) {
    struct Case {
        std::string raw;
        std::string decoded;
    };
    const Case cases[] = {
        {"5\r\nhello\r\n0\r\n\r\n", "hello"},
        {"5\r\nhello\r\n0\r\nTrailer: x\r\n\r\n", "hello"},
        {"A\r\n0123456789\r\n1\r\n!\r\n0\r\n\r\n", "0123456789!"},
        {"a\r\n0123456789\r\n", "0123456789"},
        {" +3 \r\nabc\r\n0\r\n\r\n", "abc"},
        {"3;ext\r\nabc\r\n", ""},
        {"+\r\nabc\r\n", ""},
        {"-3\r\nabc\r\n", ""},
        {"\r\nabc\r\n", ""},
        {"zz\r\nabc\r\n", ""},
        {"10000000000000000\r\nabc", ""},
        {"3\r\nabc", "abc"},        // the closing CRLF may be missing at the end
        {"3\r\nab", ""},            // a partial chunk is dropped
        {"2\r\nab\r\n3\r\ncd", "ab"},
        {"2\r\nabXY3\r\ncde\r\n", "abcde"},  // whatever stands where CRLF belongs is skipped
        {"3\xff\r\nabc\r\n", ""},
        {"", ""},
        {"5", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(llama::dechunk(c.raw), c.decoded) << testing::PrintToString(c.raw);
}
