// The loopback half of a browser sign-in: the port list, reading a browser request, the three
// pages byte for byte, the sign-in secrets, the sign-in address, and the listener itself over real
// sockets on system-chosen ports (slow and silent clients, cancel, time-out, the closed port).
#include "cloud/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "cloud/signin_page.hpp"
#include "support/testkit.hpp"

namespace vedeve::cloud::oauth {
namespace {

using namespace std::chrono_literals;
using Kind = Callback::Kind;

TEST(SignInPorts, TheListReadsLikeTheBuildSettingSays) {
    EXPECT_EQ(parse_ports(port_setting()), (std::vector<std::uint16_t>{53682, 53683, 53684}));
    // Items that don't fit are skipped without failing the list. One leading plus sign is
    // accepted, two are not, and zero is dropped, as it would ask the system for any port. From
    // "0,65535,65536,-1,++2,+,x,12x,1 2" only 65535 remains. Repeats are kept, so "9,,9" gives 9
    // twice and the empty item between them vanishes.
    struct Case {
        const char* text;
        std::vector<std::uint16_t> ports;
    } cases[] = {
        {"", {}},
        {"  \t", {}},
        {" 80 , +81,82 ", {80, 81, 82}},
        {"0,65535,65536,-1,++2,+,x,12x,1 2", {65535}},
        {"9,,9", {9, 9}},
        {"\u00a053682\u3000", {53682}},  // Unicode white space is trimmed too
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ports(c.text), c.ports) << c.text;
}

TEST(SignInCallback, OnlyTheCallbackPathWithTheStateEndsTheWait) {
    // A request counts only if the method, the path and the state all match exactly, including
    // letter case and the single space after GET. The rest is a stray request with the default
    // Callback, and the wait goes on after it.
    struct Case {
        const char* request;
        // When a parameter is repeated, its first value wins, for the state as well as for the
        // code. Values are form-decoded, so "a%2Fb+c" becomes "a/b c", and bytes that aren't UTF-8
        // become replacement characters. An empty code is still a code. A refusal takes the
        // description first, then the error, and "access_denied" when there is neither.
        Callback outcome;
    } cases[] = {
        {"GET /oauth/callback?state=S&code=abc HTTP/1.1\r\nHost: x\r\n\r\n", {Kind::Code, "abc"}},
        {"GET /oauth/callback?code=&state=S HTTP/1.1\r\n", {Kind::Code, ""}},
        {"GET /oauth/callback?state=S&code=a%2Fb+c&code=second HTTP/1.1\r\n", {Kind::Code, "a/b c"}},
        {"GET /oauth/callback?state=S&state=T&code=x", {Kind::Code, "x"}},
        {"GET /oauth/callback?state=S&error=access_denied&error_description=a+b HTTP/1.1\r\n",
         {Kind::Refusal, "a b"}},
        {"GET /oauth/callback?state=S&error=server_error HTTP/1.1\r\n", {Kind::Refusal, "server_error"}},
        {"GET /oauth/callback?state=S HTTP/1.1\r\n", {Kind::Refusal, "access_denied"}},
        {"GET /oauth/callback?state=T&code=x HTTP/1.1\r\n", {}},
        {"GET /oauth/callback?state=s&code=x HTTP/1.1\r\n", {}},
        {"GET /oauth/callback?code=x HTTP/1.1\r\n", {}},
        {"GET /favicon.ico HTTP/1.1\r\n", {}},
        {"GET /oauth/callback/?state=S&code=x HTTP/1.1\r\n", {}},
        {"GET /oauth/CALLBACK?state=S&code=x HTTP/1.1\r\n", {}},
        {"POST /oauth/callback?state=S&code=x HTTP/1.1\r\n", {}},
        {"get /oauth/callback?state=S&code=x HTTP/1.1\r\n", {}},
        {"GET  /oauth/callback?state=S&code=x HTTP/1.1\r\n", {}},
        {"GET\t/oauth/callback?state=S&code=x", {}},
        {"GET http://[::1/oauth/callback?state=S&code=x HTTP/1.1", {}},
        {"\r\nGET /oauth/callback?state=S&code=x HTTP/1.1", {}},
        {"", {}},
        // Control characters in the target are refused, not dropped as an address parser would.
        {"GET /oauth/callback?state=\r\rS&code=x HTTP/1.1", {}},
        {"GET /oauth/callback?state=S&code=x\ty HTTP/1.1", {}},
        // Only the first line counts, and its end may be a bare line feed.
        {"GET /oauth/callback?state=S&code=x\nGET /other", {Kind::Code, "x"}},
        // A target that moves the host still needs the callback path.
        {"GET @evil.example/oauth/callback?state=S&code=x HTTP/1.1", {Kind::Code, "x"}},
        {"GET /oauth/callback?state=S&code=%FF%FE HTTP/1.1", {Kind::Code, "\uFFFD\uFFFD"}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_request(c.request, "S"), c.outcome) << c.request;

    // Whatever lies past the 8192 bytes of the one read is never seen.
    std::string longer = "GET /oauth/callback?state=S&code=" + std::string(8200, 'a');
    const auto cut = read_request(longer, "S");
    ASSERT_EQ(cut.kind, Kind::Code);
    // The text before the code is 33 characters long, so 8192 - 33 = 8159 of the 8200 letters are
    // left. The cut also removes the line end, and the request is still read.
    EXPECT_EQ(cut.text.size(), kRequestLimit - std::string("GET /oauth/callback?state=S&code=").size());
}

// The hex values of the interface's dark scheme, read from its own style sheet.
std::map<std::string, std::string> dark_tokens() {
    const std::string css = testkit::read_file(std::string(VEDEVE_SOURCE_DIR) + "/ui/src/styles/tokens.css");
    // Only the block up to the first closing brace is searched. Later blocks may set the same
    // names again, and the map would keep the last value it met.
    const auto root = css.substr(0, css.find('}'));
    std::map<std::string, std::string> out;
    // Matches colours written as six hex digits. A token in another form is left out of the map
    // and is reported by the test that looks for it.
    std::regex token(R"((--vusk-color-[a-z-]+):\s*(#[0-9a-fA-F]{6});)");
    for (std::sregex_iterator it(root.begin(), root.end(), token), end; it != end; ++it) out[(*it)[1]] = (*it)[2];
    return out;
}

TEST(SignInPages, StatusHeadersAndPageAreExactlyTheFixedOnes) {
    struct Case {
        // The kind selects the status, the wording and the colour of the dot. A refusal is sent as
        // 200, since the browser did reach the right address, and only a stray request gets the
        // 404.
        Kind kind;
        const char* status;
        const char* title;
        const char* text;
        const char* dot;
    } cases[] = {
        {Kind::NotCallback, "404 Not Found", "Not found", "This address is only used while VuskVedeve connects an account.",
         "warning"},
        {Kind::Code, "200 OK", "Connected", "You can close this tab and return to VuskVedeve.", "success"},
        {Kind::Refusal, "200 OK", "Not connected", "The connection wasn't approved. You can close this tab.",
         "warning"},
    };
    for (const auto& c : cases) {
        const std::string answer = signin_answer(c.kind);
        const std::string head = std::string("HTTP/1.1 ") + c.status +
                                 "\r\nContent-Type: text/html; charset=utf-8\r\n"
                                 "Cache-Control: no-store\r\n"
                                 "Referrer-Policy: no-referrer\r\n"
                                 "Content-Security-Policy: default-src 'none'; img-src data:; style-src "
                                 "'unsafe-inline'; script-src 'unsafe-inline'\r\n"
                                 "Connection: close\r\n\r\n";
        // This has to hold before going on, because the page is cut out by the length of this
        // head.
        ASSERT_TRUE(answer.starts_with(head)) << answer.substr(0, 400);
        const std::string page = answer.substr(head.size());
        EXPECT_TRUE(page.starts_with("<!doctype html><html lang=en><head><meta charset=utf-8>"
                                     "<meta name=viewport content=\"width=device-width,initial-scale=1\">"
                                     "<title>VuskVedeve</title><style>"));
        EXPECT_NE(page.find(std::string("<h1><span></span>") + c.title + "</h1><p>" + c.text + "</p></main>"),
                  std::string::npos);
        EXPECT_NE(page.find(std::string("background:var(--vusk-color-") + c.dot + "-text)}"), std::string::npos);
        EXPECT_NE(page.find("<img alt=VuskVedeve src=\"data:image/png;base64," + std::string(signin_logo()) + "\">"),
                  std::string::npos);
        // The script replaces the address with "/", so the code and the state don't stay in the
        // address bar or in that history entry.
        EXPECT_TRUE(page.ends_with("<script>history.replaceState(null,\"\",\"/\")</script></body></html>"));
        // With no length given, the closing of the connection marks the end of the page. A client
        // has to read until then.
        EXPECT_EQ(answer.find("Content-Length"), std::string::npos);
    }

    // The seven tokens carry the interface's own dark values.
    const auto tokens = dark_tokens();
    const std::string page = page_html(signin_page(Kind::Code));
    for (const char* name : {"--vusk-color-canvas", "--vusk-color-canvas-raised", "--vusk-color-border",
                             "--vusk-color-text-primary", "--vusk-color-text-secondary", "--vusk-color-success-text",
                             "--vusk-color-warning-text"}) {
        ASSERT_TRUE(tokens.contains(name)) << name;
        const auto at = page.find(std::string(name) + ":" + tokens.at(name));
        ASSERT_NE(at, std::string::npos) << name << " " << tokens.at(name);
        // Looks at the character right after the name, the colon and the value. Without this
        // check, a longer value that merely begins with the six digits, such as one with alpha
        // digits added, would pass.
        const char after = page[at + std::strlen(name) + 1 + tokens.at(name).size()];
        EXPECT_TRUE(after == ';' || after == '}') << name;
    }
}

TEST(SignInPages, TheLogoIsA128PixelRgbaPng) {
    const std::string_view text = signin_logo();
    ASSERT_EQ(text.size() % 4, 0u);
    // Base64 turns four characters into three bytes, so a buffer as long as the text is large
    // enough. It is shortened to the real length after decoding.
    std::string png(text.size(), '\0');
    std::size_t length = 0;
    // No characters are given to ignore and no end pointer is passed, so a stray character or
    // leftover text makes the decoding fail.
    ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(png.data()), png.size(), text.data(), text.size(),
                                nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    png.resize(length);
    // The PNG signature takes 8 bytes and the first chunk 25: length, type, 13 bytes of data and
    // checksum. All offsets read below lie within these 33.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // PNG numbers are stored with the highest byte first. Each byte goes through uint8_t before it
    // is widened, because char may be signed: the 0x80 of a width of 128 would otherwise become
    // 0xFFFFFF80.
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    // The width starts at byte 16, after the signature, the chunk length and the chunk type. The
    // height follows it.
    EXPECT_EQ(be32(16), 128u);
    EXPECT_EQ(be32(20), 128u);
    EXPECT_EQ(png[24], 8);  // bit depth
    EXPECT_EQ(png[25], 6);  // colour type: RGBA
}

// Decodes the URL form of base64 without padding. Invalid text gives an empty string, which the
// caller's check of the length then catches.
std::string decode_url64(const std::string& text) {
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
        return {};
    out.resize(length);
    return out;
}

TEST(SignInSecrets, StateAndVerifierAreTwoFreshUuidsAndTheChallengeIsS256) {
    const std::string a = random_secret();
    const std::string b = random_secret();
    EXPECT_NE(a, b);
    for (const auto& secret : {a, b}) {
        // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without
        // padding.
        ASSERT_EQ(secret.size(), 43u) << secret;
        const std::string bytes = decode_url64(secret);
        ASSERT_EQ(bytes.size(), 32u) << secret;
        // Each half of the 32 bytes is one UUID. The upper half of its byte 6 holds version 4, and
        // the top two bits of its byte 8 are binary 10, the variant. The other 122 bits of each
        // are random.
        for (std::size_t uuid : {0u, 16u}) {
            EXPECT_EQ(std::uint8_t(bytes[uuid + 6]) >> 4, 4) << secret;
            EXPECT_EQ(std::uint8_t(bytes[uuid + 8]) >> 6, 2) << secret;
        }
    }
    // RFC 7636, appendix B.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // The challenge is a SHA-256 digest, again 32 bytes, so it has the same length as the secret.
    EXPECT_EQ(pkce_challenge(a).size(), 43u);
}

TEST(SignInAddress, PairsFollowInTheirOrderAfterTheAddressOwnQuery) {
    Client dropbox;
    dropbox.authorize_url = "https://www.dropbox.com/oauth2/authorize";
    dropbox.client_id = "qz7kd2hwp4lvm9x";
    dropbox.scope = "account_info.read files.metadata.read files.content.write";
    dropbox.extra_params = {{"token_access_type", "offline"}};
    // This switch adds the two challenge parameters. The Box client below leaves it off, and the
    // challenge passed in for it doesn't appear in its address.
    dropbox.pkce = true;
    EXPECT_EQ(*authorize_address(dropbox, "http://127.0.0.1:53682/oauth/callback", "st", "ch"),
              "https://www.dropbox.com/oauth2/authorize?response_type=code&client_id=qz7kd2hwp4lvm9x"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A53682%2Foauth%2Fcallback&state=st"
              "&scope=account_info.read+files.metadata.read+files.content.write&code_challenge=ch"
              "&code_challenge_method=S256&token_access_type=offline");

    Client box;
    // This address already has a query, so the pairs are joined with "&" and not with a second
    // "?". The scope is empty and is left out, and the client secret doesn't appear in the address
    // either.
    box.authorize_url = "https://account.box.com/api/oauth2/authorize?locale=en";
    box.client_id = "id";
    box.client_secret = "secret";
    EXPECT_EQ(*authorize_address(box, "http://127.0.0.1:1/oauth/callback", "st", "ch"),
              "https://account.box.com/api/oauth2/authorize?locale=en&response_type=code&client_id=id"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2Foauth%2Fcallback&state=st");
    box.authorize_url = "not an address";
    EXPECT_FALSE(authorize_address(box, "http://127.0.0.1:1/oauth/callback", "st", "ch"));
}

// ---- the listener over real sockets ----

int connect_to(std::uint16_t port) {
    // Returns an open socket that the caller has to close, or -1 when nothing listens on the port.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `request` and reads the answer up to the closing of the connection.
std::string exchange(std::uint16_t port, const std::string& request) {
    const int fd = connect_to(port);
    // A marker instead of an empty answer, so that a failed comparison shows there was no
    // connection at all.
    if (fd < 0) return "(refused)";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    // recv gives 0 once the listener has closed its side and -1 on an error, and both end the
    // loop. The request was sent with MSG_NOSIGNAL, so a listener that closes early can't end the
    // test program with SIGPIPE.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

// Text without a line end is returned whole, which keeps the "(refused)" marker visible.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Each test gets a fresh listener. The empty port list makes the system choose a free port, so
// tests don't collide with each other or with a running app.
struct Listener : testing::Test {
    Loopback loop = *loopback_on({});
    WaitLimits limits{10s, 10s};
    // Atomic because the test sets it while the waiting thread polls it.
    std::atomic<bool> cancel{false};

    // Runs the wait on a thread of its own so that the test can play the browser meanwhile. Limits
    // must be set before this call, since the thread reads them. The future comes from std::async,
    // so destroying it blocks until the wait has ended, and each test has to bring that about.
    std::future<Result<Callback, std::string>> wait(const std::string& state) {
        return std::async(std::launch::async, [this, state] { return loop.wait(state, limits, [this] { return cancel.load(); }); });
    }
};

TEST_F(Listener, StrayRequestsGetTheNotFoundPageAndTheWaitGoesOn) {
    EXPECT_EQ(loop.redirect_uri(), "http://127.0.0.1:" + std::to_string(loop.port()) + "/oauth/callback");
    auto waiting = wait("S");
    // Each of these fails one condition: the path, the state, the method, or the letter case of
    // the method.
    for (const char* stray : {"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                              "GET /oauth/callback?state=T&code=x HTTP/1.1\r\n\r\n",
                              "POST /oauth/callback?state=S&code=x HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
                              "get /oauth/callback?state=S&code=x HTTP/1.1\r\n\r\n"}) {
        EXPECT_EQ(status_line(exchange(loop.port(), stray)), "HTTP/1.1 404 Not Found") << stray;
        // A time-out of the zero-second check means the wait is still running after the stray
        // request.
        EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << stray;
    }
    const std::string answer = exchange(loop.port(), "GET /oauth/callback?state=S&code=the-code HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answer, signin_answer(Kind::Code));
    auto outcome = waiting.get();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, (Callback{Kind::Code, "the-code"}));
}

TEST_F(Listener, ARefusalEndsTheWaitWithTheNotConnectedPage) {
    auto waiting = wait("S");
    const std::string answer =
        exchange(loop.port(), "GET /oauth/callback?error=access_denied&error_description=a+b&state=S HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answer, signin_answer(Kind::Refusal));
    // The text comes from the description, which takes precedence over the error code, with its
    // plus sign decoded to a space.
    EXPECT_EQ(*waiting.get(), (Callback{Kind::Refusal, "a b"}));
}

TEST_F(Listener, ASilentClientIsDroppedAfterTheReadLimit) {
    // Short enough for a quick test, while the limit for the whole wait stays at 10 seconds and
    // can't be what closes the connection.
    limits.read = 300ms;
    auto waiting = wait("S");
    const int silent = connect_to(loop.port());
    ASSERT_GE(silent, 0);
    const auto start = std::chrono::steady_clock::now();
    char byte;
    EXPECT_EQ(::recv(silent, &byte, 1, 0), 0);  // closed without a page
    // The limit is 300 ms, but the listener's clock may have started a little before this one, so
    // 250 ms is accepted.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    ::close(silent);
    // The next browser is served.
    EXPECT_EQ(status_line(exchange(loop.port(), "GET /x HTTP/1.1\r\n\r\n")), "HTTP/1.1 404 Not Found");
    // Ends the wait with a valid callback, so the test doesn't have to sit out the time limit.
    exchange(loop.port(), "GET /oauth/callback?state=S&code=c HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(waiting.get());
}

// A browser opens spare connections it may never use, and any local program can open some too:
// while they stay open and silent, the callback on another connection is still answered at once.
TEST_F(Listener, IdleConnectionsDoNotHoldUpTheCallback) {
    // Far longer than the test should take. If connections were served one after another, an idle
    // one would hold up the callback for minutes, and the time measured below would show it.
    limits = {600s, 300s};
    // These are declared before the release object, so they are destroyed after it and still exist
    // when its clean-up runs.
    std::vector<int> idle;
    std::future<Result<Callback, std::string>> waiting;
    std::future<std::string> stray, callback;
    // Should the wait hang, cancelling it and closing the port ends the test promptly.
    struct Release {
        // Runs however the test is left, including through a failed ASSERT, which returns early.
        std::function<void()> run;
        ~Release() { run(); }
    } release{[&] {
        // The order matters: the wait is cancelled and has ended before the port is closed under
        // it. Closing the port then releases exchanges that are still pending, whose futures would
        // otherwise block on destruction.
        cancel = true;
        if (waiting.valid()) waiting.wait();
        loop.close();
        for (const int fd : idle) ::close(fd);
    }};

    waiting = wait("S");
    for (int i = 0; i < 3; ++i) {
        idle.push_back(connect_to(loop.port()));
        ASSERT_GE(idle.back(), 0);
    }
    // A stray request between them is answered too, while the idle ones still wait.
    stray = std::async(std::launch::async,
                       [this] { return exchange(loop.port(), "GET /favicon.ico HTTP/1.1\r\n\r\n"); });
    // The two minutes merely bound a hang. A working listener answers right away, even on a slow
    // machine.
    ASSERT_EQ(stray.wait_for(120s), std::future_status::ready);
    EXPECT_EQ(status_line(stray.get()), "HTTP/1.1 404 Not Found");
    // Measured from before the callback is sent until the wait has ended. It must stay under half
    // the read limit, which is 150 seconds.
    const auto start = std::chrono::steady_clock::now();
    callback = std::async(std::launch::async, [this] {
        return exchange(loop.port(), "GET /oauth/callback?state=S&code=c HTTP/1.1\r\n\r\n");
    });
    ASSERT_EQ(waiting.wait_for(120s), std::future_status::ready);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(callback.get(), signin_answer(Kind::Code));
    EXPECT_EQ(*waiting.get(), (Callback{Kind::Code, "c"}));
    // Well inside the read limit that would have released a connection served in turn.
    EXPECT_LT(took, limits.read / 2);
    // The idle connections were held open until the callback came, and end without a page.
    for (const int fd : idle) {
        char byte;
        // 0 means an orderly close without any data, so an idle client gets no page.
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
    }
}

TEST_F(Listener, TheTimeLimitEndsTheWaitAndTheClosedPortRefuses) {
    limits.wait = 200ms;
    // No client connects, so the wait's own time limit is what ends it.
    auto outcome = wait("S").get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "The browser sign-in timed out. Try again.");
    const auto port = loop.port();
    loop.close();
    // The refused connection shows that close() really gives the port up and doesn't just stop
    // answering.
    EXPECT_EQ(connect_to(port), -1);
}

TEST_F(Listener, CancelEndsTheWaitEvenWhileASlowClientIsRead) {
    auto waiting = wait("S");
    const int slow = connect_to(loop.port());
    ASSERT_GE(slow, 0);
    // Gives the listener time to accept the silent client, so that the cancel arrives while it is
    // being read.
    std::this_thread::sleep_for(100ms);
    cancel = true;
    // Two seconds is well below both 10-second limits, so it must be the cancel that ended the
    // wait.
    ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
    auto outcome = waiting.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Sign-in cancelled");
    ::close(slow);
    // A signal fired before the wait starts is remembered.
    auto early = loop.wait("S", limits, [] { return true; });
    EXPECT_EQ(early.error(), "Sign-in cancelled");
}

TEST(SignInListener, TakesTheFirstFreePortOfTheList) {
    // Three ports the system hands out, the first two then held by other listeners.
    std::vector<Loopback> held;
    for (int i = 0; i < 3; ++i) held.push_back(*loopback_on({}));
    // The numbers are copied while all three listeners are open, because the third is closed next
    // and its port is asked for again.
    const std::vector<std::uint16_t> ports = {held[0].port(), held[1].port(), held[2].port()};
    held[2].close();
    auto third = loopback_on(ports);
    // The first two ports are still held, so the search has to pass over both and take the last.
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(third->port(), ports[2]);
    // The third port is now held by the listener just made, so nothing in the list is free and the
    // error covers the list as a whole.
    auto none = loopback_on(ports);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "every sign-in port is in use by another app");
}

}  // namespace
}  // namespace vedeve::cloud::oauth
