// The model server's HTTP exchange over a Unix socket against answers sent byte for byte by the
// raw listener, and the check of who listens there.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes/framework.hpp"
#include "llama/http.hpp"
#include "support/testkit.hpp"

using namespace vedeve;

namespace {

// Most tests here follow one path: SocketFake starts a listener, a test queues a reply built by
// verbatim, llama::http sends a request to the fake's endpoint, and the result is compared as text
// or by field. The reply has to be queued before the request that consumes it. The test of a
// foreign listener opens its own socket instead, and the last test calls llama::dechunk directly
// with no connection at all.
fakes::Reply verbatim(std::string bytes) {
    fakes::Reply r;
    r.verbatim = std::move(bytes);
    return r;
}

// The raw listener on a Unix socket in a temporary folder, and the endpoint that reaches it: the
// listener is this test process.
struct SocketFake {
    // Declared first, so it is destroyed last: the folder still exists while the service that has
    // its socket inside shuts down.
    testkit::TempDir dir;
    std::unique_ptr<fakes::FakeService> svc;
    llama::Endpoint at;

    SocketFake() {
        fakes::Options options;
        options.listener = fakes::Listener::Raw;
        options.unix_socket = dir / "llama.sock";
        svc = fakes::FakeService::start(options);
        // llama::http compares the listener's pid with this one before it sends anything, so any
        // other value here would make every exchange fail.
        at = {options.unix_socket, ::getpid()};
    }
};

// Folds success and failure into one string, so a table row can expect either. An empty body still
// leaves the space after the status, as in "200 ".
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
    // A refused chunk size ends the body without an error: "5;x=1" gives "200 ", and a chunk of 8
    // with only "de" present is dropped, leaving "abc". The literals with \xff and \xBD are split
    // before "b" because b is a hex digit and would otherwise join the escape.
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
    // One listener serves all rows; each row queues its reply just before its own request, so the
    // answers stay paired.
    SocketFake fake;
    for (const auto& c : cases) {
        fake.svc->push("GET", "/health", verbatim(c.answer));
        auto r = llama::http(fake.at, "GET", "/health", std::nullopt, 3);
        EXPECT_EQ(outcome(r), c.expected) << c.what;
    }
}

TEST(LlamaHttp, SendsOneRequestWithItsKeyAndBodyAndClosesTheConnection) {
    SocketFake fake;
    auto& svc = fake.svc;
    svc->push("POST", "/v1/chat/completions", verbatim("HTTP/1.1 200 OK\r\n\r\n{\"ok\":true}"));
    // The é takes two bytes in UTF-8, so a length counted in characters would come out one short
    // of the Content-Length expected below.
    const std::string body = R"({"messages":[{"role":"user","content":"héllo"}]})";
    auto r = llama::http(fake.at, "POST", "/v1/chat/completions", body, 300, "k3y");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body, "{\"ok\":true}");
    auto log = svc->wait_log(1);
    ASSERT_EQ(log.size(), 1u);
    const auto& req = log[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/v1/chat/completions");
    EXPECT_EQ(req.header("Host"), "localhost");
    EXPECT_EQ(req.header("Connection"), "close");
    EXPECT_EQ(req.header("Authorization"), "Bearer k3y");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(req.body, body);

    // Without a body and a key: neither header goes out.
    svc->push("GET", "/health", verbatim("HTTP/1.1 200 OK\r\n\r\n"));
    ASSERT_TRUE(llama::http(fake.at, "GET", "/health", std::nullopt, 3));
    // The log keeps the first request, so this waits for two entries and the new one is log[1].
    log = svc->wait_log(2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[1].header("Authorization"));
    EXPECT_FALSE(log[1].header("Content-Length"));
    EXPECT_FALSE(log[1].header("Content-Type"));
}

TEST(LlamaHttp, NamesWhyThereWasNoAnswer) {
    testkit::TempDir dir;
    // The folder exists but the socket doesn't, so connecting fails before the pid could matter.
    auto missing = llama::http({dir / "none.sock", ::getpid()}, "GET", "/health", std::nullopt, 3);
    ASSERT_FALSE(missing);
    // A position of 0 from rfind(text, 0) means "starts with"; whatever follows the system's
    // message is left open.
    EXPECT_EQ(missing.error().rfind("llama-server didn't answer: No such file or directory", 0), 0u) << missing.error();
    // The name alone has 125 characters: fine for a file, but more than the 108 bytes a Unix
    // socket address holds on Linux.
    auto too_long = llama::http({dir / (std::string(120, 'x') + ".sock"), ::getpid()}, "GET", "/health", std::nullopt, 3);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().rfind("llama-server didn't answer: File name too long", 0), 0u) << too_long.error();

    // A server that takes longer than the read time-out to answer.
    SocketFake fake;
    auto slow = verbatim("HTTP/1.1 200 OK\r\n\r\nlate");
    slow.delay = std::chrono::milliseconds(3000);
    fake.svc->push("GET", "/health", slow);
    auto timed_out = llama::http(fake.at, "GET", "/health", std::nullopt, 1);
    ASSERT_FALSE(timed_out);
    // The wording differs from the two cases above because here the connection was made and only
    // the reading ran out of time.
    EXPECT_EQ(timed_out.error().rfind("llama-server didn't finish its answer: ", 0), 0u) << timed_out.error();
}

// Whoever listens on the socket must be the server that was started: any other listener is left
// before a byte goes out, so it never sees the key.
TEST(LlamaHttp, AListenerThatIsNotTheServerIsSentNothing) {
    testkit::TempDir dir;
    const auto path = dir / "llama.sock";
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // Zeroed because the copy below writes no terminator; the zero bytes after the path end it.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::copy(path.native().begin(), path.native().end(), addr.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The backlog lets a client connect before anyone accepts, so the call below can run to its
    // end on this same thread.
    ASSERT_EQ(::listen(listener, 4), 0);

    // This process listens; the server would be its parent.
    auto r = llama::http({path, ::getppid()}, "POST", "/v1/chat/completions", "{\"photo\":1}", 3, "the-key");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "llama-server didn't answer: another process (" + std::to_string(::getpid()) +
                             ") listens on its socket");
    // The client has already closed its end, but the connection still waits in the backlog and can
    // be examined. Had any of the request been sent, recv would return a positive count.
    int conn = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    char buf[64];
    EXPECT_EQ(::recv(conn, buf, sizeof buf, 0), 0);  // closed without a byte
    ::close(conn);
    ::close(listener);
}

TEST(LlamaHttp, DechunksLenientlyAndStopsAtWhatItCannotUse) {
    struct Case {
        std::string raw;
        std::string decoded;
    };
    // Sizes are hexadecimal, so "A" takes ten bytes. Spaces and a plus sign around a number are
    // accepted, but a minus, a lone sign, an empty line or an extension stops the decoding, and
    // what was decoded before is kept. "10000000000000000" is 2^64, one more than 64 bits hold. In
    // "2\r\nabXY3\r\ncde\r\n" the two bytes after "ab" are skipped unread, so the next size is 3.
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
    // PrintToString escapes line ends and the \xff byte, so a failing row can be read in the
    // output.
    for (const auto& c : cases) EXPECT_EQ(llama::dechunk(c.raw), c.decoded) << testing::PrintToString(c.raw);
}
