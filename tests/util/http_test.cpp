/*
 * Sends requests through the HTTP client to a fake service in the same process and checks both
 * ends: what the caller gets back, and what the fake logged as received. Replies are registered by
 * method and path first, then a client sends, then the log is read. An answer with any tested
 * status counts as a successful send, while refused connections, time-outs and forbidden schemes
 * come back as errors with a kind. Debug output is a switch outside the client, so the test that
 * turns it on also turns it off again.
 */
#include "util/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fakes/folio_fake.hpp"

namespace vedeve::http {
namespace {

using fakes::FolioFake;
using fakes::Reply;
using namespace std::chrono_literals;

TEST(HttpClient, AnswersCarryStatusBodyAndCaseBlindHeaders) {
    FolioFake fake;
    // A 4xx status is chosen on purpose: it must arrive as an ordinary answer and not as an error.
    Reply reply = Reply::json(418, R"({"a":1})");
    reply.headers.emplace_back("X-Thing", "one");
    fake.reply("GET", "/x", reply);
    Client client;
    auto r = client.send(Request::get(fake.base() + "/x?q=1"));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->status, 418);
    EXPECT_EQ(r->body, R"({"a":1})");
    EXPECT_EQ(r->headers.get("x-thing"), "one");
    EXPECT_EQ(r->headers.get("CONTENT-TYPE"), "application/json");
    EXPECT_FALSE(r->headers.get("x-missing"));
    auto logged = fake.log();
    ASSERT_EQ(logged.size(), 1u);
    // The reply was registered for /x alone, so the query plays no part in the match, yet the log
    // keeps the full target as sent.
    EXPECT_EQ(logged[0].target, "/x?q=1");
    EXPECT_EQ(logged[0].header("User-Agent"), "VuskVedeve/" VEDEVE_VERSION);
}

TEST(HttpClient, PostSendsTheBodyWithItsTypeAndNoExpectation) {
    FolioFake fake;
    fake.reply("POST", "/p", Reply::json(201, "{}"));
    fake.reply("POST", "/empty", Reply::empty(204));
    Client client;
    std::string big(200'000, 'x');  // large enough that libcurl would otherwise ask for 100-continue
    auto r = client.send(Request::post(fake.base() + "/p", Body::json(big)));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->status, 201);
    // With no body given, the request must still go out as a valid POST, with an empty body and no
    // Content-Type made up for it.
    auto empty = client.send(Request::post(fake.base() + "/empty"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 204);

    auto posted = fake.requests("POST", "/p");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].body, big);
    EXPECT_EQ(posted[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(posted[0].header("Expect"));
    auto bare = fake.requests("POST", "/empty");
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0].body, "");
    EXPECT_FALSE(bare[0].header("Content-Type"));
}

TEST(HttpClient, TransportFailuresAreToldApartFromAnswers) {
    Client client;
    // The test counts on nothing listening on port 9 of this machine, so the connection is refused
    // at once.
    auto closed = client.send(Request::get("http://127.0.0.1:9/"));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind, FailureKind::Connect);
    EXPECT_FALSE(closed.error().text.empty());

    FolioFake fake;
    fake.handle("GET", "/slow", [](const fakes::LoggedRequest&) {
        // The handler sleeps four times as long as the request's 100 ms, so the client gives up
        // well before an answer exists.
        std::this_thread::sleep_for(400ms);
        return Reply::json(200, "{}");
    });
    Request slow = Request::get(fake.base() + "/slow");
    slow.request_timeout = 100ms;
    auto timed_out = client.send(slow);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, FailureKind::Timeout);

    auto bad_scheme = client.send(Request::get("file:///etc/passwd"));
    ASSERT_FALSE(bad_scheme);
    EXPECT_EQ(bad_scheme.error().kind, FailureKind::Other);

    // The fake speaks plain http, so an https-only request to it must fail. Only the failure is
    // checked here, not its kind.
    Request https_only = Request::get(fake.base() + "/slow");
    https_only.protocols = Protocols::HttpsOnly;
    EXPECT_FALSE(client.send(https_only));
}

TEST(HttpClient, RedirectsAreOffUnlessAskedAndNeverLeaveHttp) {
    FolioFake fake;
    Reply moved = Reply::empty(302);
    moved.headers.emplace_back("Location", "/target");
    fake.always("GET", "/moved", moved);
    Reply to_file = Reply::empty(302);
    // The redirect limit below would allow this hop, so its failure has to come from the file
    // scheme.
    to_file.headers.emplace_back("Location", "file:///etc/hostname");
    fake.always("GET", "/to-file", to_file);
    fake.always("GET", "/target", Reply::json(200, R"("here")"));
    Client client;

    auto off = client.send(Request::get(fake.base() + "/moved"));
    ASSERT_TRUE(off);
    EXPECT_EQ(off->status, 302);
    EXPECT_EQ(off->headers.get("location"), "/target");

    Request follow = Request::get(fake.base() + "/moved");
    follow.redirects = Redirects::up_to(3);
    auto followed = client.send(follow);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, R"("here")");
    EXPECT_FALSE(followed->headers.get("location"));  // headers of the final answer only

    Request escape = Request::get(fake.base() + "/to-file");
    escape.redirects = Redirects::up_to(3);
    EXPECT_FALSE(client.send(escape));
}

// Four requests share one client: the login fills the first jar, then /next is asked with that
// jar, with no jar and with a fresh one. Only the first of these three may carry the cookie, so
// nothing may stay behind in the client itself.
TEST(HttpClient, CookiesStayInTheJarOfTheirCall) {
    FolioFake fake;
    Reply login = Reply::json(200, "{}");
    login.headers.emplace_back("Set-Cookie", "session=abc; Path=/; HttpOnly");
    fake.always("POST", "/login", login);
    fake.always("GET", "/next", Reply::json(200, "{}"));
    Client client;

    CookieJar jar;
    Request first = Request::post(fake.base() + "/login");
    // The request holds only a pointer, so the jar must outlive the send.
    first.cookies = &jar;
    ASSERT_TRUE(client.send(first));
    Request second = Request::get(fake.base() + "/next");
    second.cookies = &jar;
    ASSERT_TRUE(client.send(second));
    ASSERT_TRUE(client.send(Request::get(fake.base() + "/next")));  // no jar
    CookieJar other;
    Request third = Request::get(fake.base() + "/next");
    third.cookies = &other;
    ASSERT_TRUE(client.send(third));

    auto nexts = fake.requests("GET", "/next");
    ASSERT_EQ(nexts.size(), 3u);
    // Entries are in the order of sending. Only the name and value come back from the client; Path
    // and HttpOnly are instructions to it and are not sent.
    EXPECT_EQ(nexts[0].header("Cookie"), "session=abc");
    EXPECT_FALSE(nexts[1].header("Cookie"));
    EXPECT_FALSE(nexts[2].header("Cookie"));
}

TEST(HttpClient, DebugOutputNeverShowsSecrets) {
    FolioFake fake;
    Reply login = Reply::json(200, "{}");
    login.headers.emplace_back("Set-Cookie", "session=cookie-secret-1");
    fake.always("POST", "/login", login);
    Client client;
    CookieJar jar;
    Request req = Request::post(fake.base() + "/login", Body::json(R"({"password":"pw-secret-2"})"));
    req.bearer("token-secret-3").header("X-Api-Key", "key-secret-4", true).header("X-Plain", "plain-value");
    req.cookies = &jar;

    set_debug(true);
    testing::internal::CaptureStderr();
    auto r = client.send(req);
    // The first exchange shows the cookie in Set-Cookie; this one sends it back from the jar, so
    // hiding is tried in both directions.
    Request again = Request::post(fake.base() + "/login");
    again.cookies = &jar;
    auto r2 = client.send(again);
    std::string err = testing::internal::GetCapturedStderr();
    set_debug(false);

    // The checks wait until stderr and the debug switch are restored, because a failing ASSERT
    // leaves the test immediately.
    ASSERT_TRUE(r);
    ASSERT_TRUE(r2);
    // The plain header proves that headers are traced at all; without it, the missing secrets
    // would prove nothing.
    EXPECT_NE(err.find("X-Plain: plain-value"), std::string::npos) << err;
    EXPECT_NE(err.find("[redacted]"), std::string::npos);
    for (const char* secret : {"cookie-secret-1", "pw-secret-2", "token-secret-3", "key-secret-4"})
        EXPECT_EQ(err.find(secret), std::string::npos) << secret << " leaked:\n" << err;
}

TEST(HttpClient, OneClientServesManyThreadsAtOnce) {
    FolioFake fake;
    fake.handle("GET", "/echo", [](const fakes::LoggedRequest& r) { return Reply::json(200, "\"" + r.target + "\""); });
    Client client;
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t) {
        // The thread number is copied because the loop goes on changing it. Everything else is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const std::string target = "/echo?t=" + std::to_string(t) + "&i=" + std::to_string(i);
                auto r = client.send(Request::get(fake.base() + target));
                // Each answer is compared with the target of its own request, so an answer handed
                // to the wrong thread is not counted. All 8 * 20 = 160 must match.
                if (r && r->body == "\"" + target + "\"") ++good;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 160);
}

TEST(HttpClient, ReasonPhrases) {
    EXPECT_EQ(reason_phrase(502), "Bad Gateway");
    EXPECT_EQ(reason_phrase(404), "Not Found");
    // A code without a known phrase gives an empty result instead of a placeholder text.
    EXPECT_FALSE(reason_phrase(599));
}

}  // namespace
}  // namespace vedeve::http
