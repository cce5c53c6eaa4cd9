// The HTTP client's per-request options against the framework's fakes over 127.0.0.1: stall
// limit against whole-request time-out, protocols and redirects, streamed answers that stop,
// cancelling, file-range and shared-buffer bodies, the extra CA and secrets in debug output.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "fakes/framework.hpp"
#include "support/testkit.hpp"
#include "support/waits.hpp"
#include "util/http.hpp"
#include "util/sha256.hpp"

namespace vedeve::http {
namespace {

using fakes::FakeService;
using fakes::Listener;
using fakes::Reply;
using namespace std::chrono_literals;

// Byte i depends only on i, so equal lengths give equal strings and a shorter pattern is a prefix
// of a longer one. Byte 7 is 7 * 131 + 1 = 918, cut to 150. The i / 7 term keeps the bytes from
// repeating every 256, so a piece that is shifted, lost or sent twice changes the comparison or
// the hash.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
}

Reply bytes_reply(std::string body) { return Reply(200, std::move(body), "application/octet-stream"); }

// Three requests tell the two limits apart: a body that freezes must end as Stall, a body that
// keeps moving must end as Timeout when the whole request has too little time, and the same steady
// body must arrive whole under a stall limit.
TEST(HttpOptions, StallLimitAgainstWholeRequestTimeOut) {
    auto fake = FakeService::start();
    // A body that starts, then stops moving for good.
    Reply stalls = bytes_reply(pattern(100'000));
    // The freeze comes after 20,000 of 100,000 bytes, so the limit is tried on a transfer already
    // under way and not on a missing first byte.
    stalls.faults.stall_after = 20'000;
    stalls.faults.stall_forever = true;
    fake->push("GET", "/stalls", stalls);
    // A slow but steady body: 100 KB at 200 KB/s.
    Reply steady = bytes_reply(pattern(100'000));
    steady.faults.slow_write = 200'000;
    fake->set_default("GET", "/steady", steady);

    Client client;
    Request stalled = Request::get(fake->base_url() + "/stalls");
    stalled.stall = StallLimit{1000, 300ms};
    // The 20 s guard keeps a broken stall limit from hanging the test run; stopping the fake is
    // the way out for a send that is still blocked. The outer result says whether the call ended
    // in time, the inner one what the call returned.
    auto ended = testkit::finishes_within(20s, [&] { return client.send(stalled); }, [&] { fake->stop(); });
    ASSERT_TRUE(ended) << "a body that stopped moving was still awaited after 20 s: the stall limit did not end it";
    auto& r = *ended;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, FailureKind::Stall) << r.error().text;

    Request timed = Request::get(fake->base_url() + "/steady");
    // The steady body needs 100,000 / 200,000 = 0.5 s, so 150 ms run out with the data still
    // flowing. That is why the kind has to be Timeout and not Stall.
    timed.request_timeout = 150ms;
    auto t = client.send(timed);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind, FailureKind::Timeout) << t.error().text;

    // The window that must never close on a steady body is wide: a loaded machine can hold the
    // fake's writer for hundreds of milliseconds.
    Request paced = Request::get(fake->base_url() + "/steady");
    paced.stall = StallLimit{1000, 3s};
    auto p = client.send(paced);
    ASSERT_TRUE(p) << p.error().text;
    EXPECT_EQ(p->body, steady.body);
    EXPECT_EQ(p->bytes_received, steady.body.size());
}

// A request that sets only a stall limit is freed from the client's 150 ms; a request that sets
// neither limit, or both, still ends at 150 ms. The steady reply serves the cases about total
// time, the pausing one shows that the stall limit is really active.
TEST(HttpOptions, AStallLimitAloneLiftsTheClientsWholeRequestLimit) {
    auto fake = FakeService::start();
    // 100 KB at 200 KB/s: about half a second, well past the client's 150 ms, never idle.
    Reply steady = bytes_reply(pattern(100'000));
    steady.faults.slow_write = 200'000;
    fake->set_default("GET", "/steady", steady);
    // 20 KB, then nothing for longer than the stall window, then the rest.
    Reply pauses = bytes_reply(pattern(100'000));
    pauses.faults.stall_after = 20'000;
    // The pause outlasts the 1 s window used below but does end. If the stall limit failed to act,
    // the reply would complete after about 4 s and the send would succeed, which the check on the
    // result catches.
    pauses.faults.stall = 4s;
    fake->set_default("GET", "/pauses", pauses);

    ClientOptions short_limit;
    short_limit.request_timeout = 150ms;
    Client client(short_limit);
    const std::string steady_url = fake->base_url() + "/steady";

    Request paced = Request::get(steady_url);
    paced.stall = StallLimit{1000, 3s};
    auto p = client.send(paced);
    ASSERT_TRUE(p) << p.error().text;
    EXPECT_EQ(p->body, steady.body);

    Request stalled = Request::get(fake->base_url() + "/pauses");
    stalled.stall = StallLimit{1000, 1s};
    auto s = client.send(stalled);
    ASSERT_FALSE(s);
    // The kind matters as much as the failure: had the client's 150 ms still applied, this request
    // would have ended as Timeout.
    EXPECT_EQ(s.error().kind, FailureKind::Stall) << s.error().text;

    struct Case {
        const char* what;
        std::optional<StallLimit> stall;
        std::optional<Millis> request_timeout;
    } cases[] = {
        {"neither: the client's default applies", std::nullopt, std::nullopt},
        {"both: the request's own limit still holds", StallLimit{1000, 3s}, 150ms},
    };
    for (const auto& c : cases) {
        Request r = Request::get(steady_url);
        r.stall = c.stall;
        // An empty optional leaves the choice to the client. Both rows therefore run out after 150
        // ms, the first by the client's value and the second by the request's own, although its 3
        // s stall window is never exceeded.
        r.request_timeout = c.request_timeout;
        auto t = client.send(r);
        ASSERT_FALSE(t) << c.what;
        EXPECT_EQ(t.error().kind, FailureKind::Timeout) << c.what << ": " << t.error().text;
    }
}

TEST(HttpOptions, ConnectTimeOutEndsAConnectionThatIsNeverAccepted) {
    // A listener that never accepts, its queue already full: the kernel drops every further SYN,
    // so a new connection is never made and only the connect time-out ends the request.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays zero from the initialiser, so the kernel picks a free one at bind.
    // getsockname then writes it back into addr, which both the fillers and the URL below use.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
    // Linux still queues one connection with a backlog of 0, so the four fillers are more than
    // enough to take up the queue.
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Fillers that find no room would block in connect, so they are non-blocking and their
        // result is ignored. They stay open until the request has ended, because the queue has to
        // remain full that long.
        int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        (void)connect(s, reinterpret_cast<sockaddr*>(&addr), len);
        fillers.push_back(s);
    }

    Client client;
    auto request = Request::get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/");
    request.connect_timeout = 200ms;
    request.request_timeout = 5s;  // only reached if the connection were made after all
    auto r = client.send(request);
    ASSERT_FALSE(r);
    // The expected kind is Connect, not Timeout, even though a timer ended the attempt: the 200 ms
    // belong to the connection phase, while Timeout would point to the 5 s limit for the whole
    // request.
    EXPECT_EQ(r.error().kind, FailureKind::Connect) << r.error().text;
    EXPECT_FALSE(r.error().text.empty());

    for (int s : fillers) close(s);
    close(listener);
}

// Following redirects is switched on here with room for five hops, so a refusal comes from the
// scheme of the target and not from the redirect setting or the hop count.
TEST(HttpOptions, RedirectsToOtherSchemesAreRefusedAndNothingIsReadLocally) {
    auto fake = FakeService::start();
    testkit::TempDir tmp;
    testkit::write_file(tmp / "local.txt", "must not be read");
    ClientOptions following;
    following.redirects = Redirects::up_to(5);
    Client client(following);
    for (std::string target : {"file://" + (tmp / "local.txt").string(), std::string("ftp://127.0.0.1:9/x"),
                               std::string("gopher://127.0.0.1:9/x")}) {
        Reply redirect(302);
        redirect.headers.emplace_back("Location", target);
        fake->push("GET", "/go", redirect);
        auto r = client.send(Request::get(fake->base_url() + "/go"));
        ASSERT_FALSE(r) << target;
        EXPECT_EQ(r.error().kind, FailureKind::Other) << r.error().text;
        // The failure still carries the 302, which shows that the fake was reached and its answer
        // read before the next hop was refused.
        EXPECT_EQ(r.error().status, 302);
    }
    // A direct file: request is refused the same way.
    auto direct = client.send(Request::get("file://" + (tmp / "local.txt").string()));
    ASSERT_FALSE(direct);
    EXPECT_EQ(testkit::read_file(tmp / "local.txt"), "must not be read");

    // An upload that is redirected to file: writes nothing there.
    Reply to_file(307);
    // A 307 keeps the method and the body, so a client that followed it would store the payload at
    // this path. The file does not exist beforehand, which makes its absence at the end the proof.
    to_file.headers.emplace_back("Location", "file://" + (tmp / "written.txt").string());
    fake->push("PUT", "/up", to_file);
    Request put = Request::post(fake->base_url() + "/up", Body::bytes_of("payload", "text/plain"));
    put.method = "PUT";
    EXPECT_FALSE(client.send(put));
    EXPECT_FALSE(std::filesystem::exists(tmp / "written.txt"));
}

// Two ways into plain http are tried, a direct URL and a redirect from an https service. The plain
// service has a good answer ready, so its empty log shows that the client never asked, not merely
// that the send failed.
TEST(HttpOptions, HttpsOnlyRefusesHttpAndARedirectToIt) {
    auto plain = FakeService::start();
    plain->set_default("GET", "/x", Reply::text(200, "clear"));
    auto tls = FakeService::start({Listener::Httplib, true});
    // The fake's certificate must be accepted first. Otherwise the second request would already
    // fail in the TLS handshake and the redirect would never be seen.
    ASSERT_TRUE(set_extra_ca_file(tls->ca_file()));
    Reply down(302);
    down.headers.emplace_back("Location", plain->base_url() + "/x");
    tls->set_default("GET", "/down", down);

    ClientOptions secure;
    secure.redirects = Redirects::up_to(5);
    secure.protocols = Protocols::HttpsOnly;
    Client client(secure);
    auto direct = client.send(Request::get(plain->base_url() + "/x"));
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().kind, FailureKind::Other);
    auto redirected = client.send(Request::get(tls->base_url() + "/down"));
    ASSERT_FALSE(redirected);
    // Status 302 places the refusal at the hop: the https answer arrived, and the step down to
    // http was not taken.
    EXPECT_EQ(redirected.error().status, 302);
    EXPECT_TRUE(plain->log().empty());  // nothing reached the http service
    EXPECT_EQ(tls->log().size(), 1u);
}

TEST(HttpOptions, WithRedirectsOffA302ReachesTheCaller) {
    auto fake = FakeService::start();
    Reply found(302);
    found.headers.emplace_back("Location", "/elsewhere");
    fake->set_default("GET", "/moved", found);
    fake->set_default("GET", "/elsewhere", Reply::text(200, "followed"));
    Client client;
    auto r = client.send(Request::get(fake->base_url() + "/moved"));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->headers.get("location"), "/elsewhere");
    // One logged request means that the client stopped at the 302 and did not fetch the target in
    // the background.
    EXPECT_EQ(fake->log().size(), 1u);

    Request follow = Request::get(fake->base_url() + "/moved");
    // The same client follows once the request itself asks for it, so the setting works per
    // request and not only through the client's options. The relative Location is resolved against
    // the request's URL.
    follow.redirects = Redirects::up_to(3);
    auto f = client.send(follow);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->status, 200);
    EXPECT_EQ(f->body, "followed");
}

TEST(HttpOptions, OnChunkStopEndsTheTransferAsStopped) {
    auto fake = FakeService::start();
    Reply big = bytes_reply(pattern(4'000'000));
    // At this pace the 4,000,000 bytes take two seconds, while the callback below has enough after
    // 100,000, roughly 50 ms into the body.
    big.faults.slow_write = 2'000'000;  // the fake is still writing when the client stops
    fake->push("GET", "/big", big);
    Client client;
    Request req = Request::get(fake->base_url() + "/big");
    std::string got;
    // The piece is stored before the decision is made, so the one that crosses 100,000 is kept and
    // got may end up longer than that. bytes_received has to count this last piece too.
    req.on_chunk = [&](std::string_view piece) {
        got.append(piece);
        return got.size() < 100'000;
    };
    auto r = client.send(req);
    // A stop asked for by the callback is a success with the stopped flag set, not an error, so
    // the caller keeps the status.
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_TRUE(r->stopped);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->bytes_received, got.size());
    EXPECT_GE(got.size(), 100'000u);
    // With a callback set, the bytes go to it alone and the answer's body stays empty.
    EXPECT_TRUE(r->body.empty());
    EXPECT_EQ(got, big.body.substr(0, got.size()));
    auto log = fake->wait_log(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].closed_early);
    EXPECT_LT(log[0].answer_bytes, big.body.size());

    // Without a stop the same callback sees the whole body.
    fake->push("GET", "/small", bytes_reply(pattern(300'000)));
    std::string all;
    Request whole = Request::get(fake->base_url() + "/small");
    // The comma expression appends first and then yields true, so this callback never asks for a
    // stop.
    whole.on_chunk = [&](std::string_view piece) { return all.append(piece), true; };
    auto w = client.send(whole);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->stopped);
    EXPECT_EQ(all, pattern(300'000));
}

TEST(HttpOptions, CancelEndsAReadFromAServiceThatStallsForGood) {
    // The GET hangs while it waits for an answer, and the POST brings a 10 MB upload along, so
    // cancelling is tried both with and without a request body.
    for (bool with_body : {false, true}) {
        auto fake = FakeService::start({Listener::Raw, false});
        Reply never;
        never.faults.stall_forever = true;
        fake->push("GET", "/never", never);
        fake->push("POST", "/never", never);
        Client client;
        Request req = with_body ? Request::post(fake->base_url() + "/never", Body::bytes_of(pattern(10'000'000), ""))
                                : Request::get(fake->base_url() + "/never");
        // Ten minutes put the whole-request limit out of reach, which leaves the cancel callback
        // as the way the send is meant to end.
        req.request_timeout = 600'000ms;
        req.cancel_slice = 5ms;
        std::atomic<int> asked{0};
        // The callback says no to its first 20 calls and yes from the 21st on. The send must
        // therefore keep asking while no data moves; asking once at the start would not be enough.
        req.cancelled = [&] { return ++asked > 20; };
        auto r = client.send(req);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, FailureKind::Cancelled) << r.error().text;
        EXPECT_GT(asked.load(), 20);
    }
}

// Each range is sent by the client and hashed by outside tools, and the two hashes must agree, so
// an error in the client's own offset handling cannot hide in the expected value.
TEST(HttpOptions, FileRangeBodyArrivesExactly) {
    testkit::TempDir tmp;
    auto file = tmp / "source.bin";
    testkit::write_file(file, pattern(3'000'000));
    auto fake = FakeService::start({Listener::Raw, false});
    fake->set_default("PUT", "/up", Reply(201));
    fake->set_default("POST", "/up", Reply(201));
    Client client;
    struct Case {
        std::string method;
        // The rows are the whole file, a range at odd offsets that ends inside the file, one that
        // ends exactly at its last byte (2,999,000 + 1000 = 3,000,000), and an empty range, which
        // is still a valid request with zero bytes sent.
        std::uint64_t offset, length;
    } cases[] = {{"PUT", 0, 3'000'000}, {"PUT", 123'457, 1'000'001}, {"POST", 2'999'000, 1000}, {"PUT", 5, 0}};
    for (const auto& c : cases) {
        // Each case reads log[0], so the entries of the case before must go first.
        fake->clear_log();
        Request req = Request::post(fake->base_url() + "/up",
                                    Body::file_range(FileRange{file, c.offset, c.length}, "application/octet-stream"));
        req.method = c.method;
        auto r = client.send(req);
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(r->status, 201);
        EXPECT_EQ(r->bytes_sent, c.length);
        // The two iflag values make skip and count mean bytes instead of 64K blocks, so dd cuts
        // the same range. sha256sum prints 64 hex digits followed by a file name, hence the
        // substr(0, 64) below.
        std::string expected = testkit::run_capture("dd if=" + file.string() + " bs=64K skip=" +
                                                    std::to_string(c.offset) + " count=" + std::to_string(c.length) +
                                                    " iflag=skip_bytes,count_bytes 2>/dev/null | sha256sum");
        auto log = fake->wait_log(1);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].method, c.method);
        EXPECT_EQ(log[0].body_length, c.length);
        EXPECT_EQ(log[0].body_sha256, expected.substr(0, 64));
        EXPECT_FALSE(log[0].header("Expect"));
    }
}

// The range asks for bytes 100,000 to 1,100,000 of a file with 500,000, so only 400,000 can be
// read. The send must fail as a read error, and the service must see an incomplete body that it
// does not answer with 201.
TEST(HttpOptions, FileEndingInsideTheRangeIsAReadErrorNeverAShortBody) {
    testkit::TempDir tmp;
    auto file = tmp / "short.bin";
    testkit::write_file(file, pattern(500'000));
    auto fake = FakeService::start({Listener::Raw, false});
    fake->set_default("PUT", "/up", Reply(201));
    Client client;
    Request req = Request::post(fake->base_url() + "/up",
                                Body::file_range(FileRange{file, 100'000, 1'000'000}, "application/octet-stream"));
    req.method = "PUT";
    auto r = client.send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, FailureKind::Read) << r.error().text;
    auto log = fake->wait_log(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FALSE(log[0].body_complete);
    EXPECT_LT(log[0].body_length, 1'000'000u);
    EXPECT_NE(log[0].status, 201);

    // A file that does not exist is reported with the same kind as one that ends too early.
    Request missing = Request::post(fake->base_url() + "/up", Body::file_range(FileRange{tmp / "nope", 0, 10}, ""));
    auto m = client.send(missing);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind, FailureKind::Read);
}

TEST(HttpOptions, SharedBufferSentTwiceArrivesIdenticalAndWithoutExpect) {
    auto fake = FakeService::start({Listener::Raw, false});
    // A 500 is an answer and not a transport failure, so the send in the loop still counts as
    // successful for PUT.
    fake->set_default("PUT", "/u", Reply(500));
    fake->set_default("POST", "/u", Reply(200));
    Client client;
    auto bytes = std::make_shared<const std::string>(pattern(2'000'000));
    Body body = Body::shared(bytes, "application/octet-stream");
    for (const char* method : {"PUT", "POST"}) {
        Request req = Request::post(fake->base_url() + "/u", body);
        req.method = method;
        ASSERT_TRUE(client.send(req));
    }
    // Comparing the pointers and not the text shows that the body still refers to the caller's
    // string after both sends.
    EXPECT_EQ(body.bytes.get(), bytes.get());  // read in place, never copied
    auto log = fake->wait_log(2);
    ASSERT_EQ(log.size(), 2u);
    for (const auto& r : log) {
        EXPECT_EQ(r.body_sha256, util::sha256_hex(*bytes));
        EXPECT_FALSE(r.header("Expect")) << r.method;
    }
}

TEST(HttpOptions, ExtraCaIsTrustedBesideTheSystemStore) {
    auto tls = FakeService::start({Listener::Httplib, true});
    tls->set_default("GET", "/t", Reply::text(200, "secure"));
    EXPECT_FALSE(set_extra_ca_file("/nonexistent/ca.pem"));
    // The client is created before either CA is set below. It must refuse the fake under the first
    // and accept it under the second, so a change has to reach a client that already exists.
    Client client;

    // Trusting some other CA, the fake's certificate is refused and nothing is sent.
    testkit::TempDir tmp;
    // This makes a self-signed certificate valid for one day. Only the certificate file is used;
    // the key has to be written somewhere but plays no further part.
    testkit::run_capture("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=other "
                         "-keyout " + (tmp / "other.key").string() + " -out " + (tmp / "other.pem").string() +
                         " 2>/dev/null");
    ASSERT_TRUE(set_extra_ca_file(tmp / "other.pem"));
    auto refused = client.send(Request::get(tls->base_url() + "/t"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, FailureKind::Tls) << refused.error().text;
    EXPECT_TRUE(tls->log().empty());

    ASSERT_TRUE(set_extra_ca_file(tls->ca_file()));
    // Certificates are matched against the host in the URL, so the address and the name are tried
    // separately on the same port.
    for (std::string host : {"127.0.0.1", "localhost"}) {
        auto r = client.send(Request::get("https://" + host + ":" + std::to_string(tls->port()) + "/t"));
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(r->body, "secure");
    }
}

TEST(HttpOptions, DebugOutputNeverCarriesSecrets) {
    auto fake = FakeService::start();
    fake->set_default("POST", "/api", Reply::json(200, "{}"));
    const std::string token = "tok-3f9a1c77e2";
    const std::string marked = "mark-88d1e0";
    const std::string query_key = "qk-51b2aa";
    Client client;
    Request req = Request::post(fake->base_url() + "/api?key=" + query_key, Body::json("{}"));
    // The secrets enter in different ways: the bearer token, a header flagged as secret by the
    // last argument, a Cookie header without that flag, and a piece of the URL registered through
    // secret(). None of the values may show in the trace.
    req.bearer(token).header("X-Api-Key", marked, true).header("Cookie", "session=cookie-77aa").secret(query_key);

    testkit::TempDir tmp;
    auto capture = tmp / "stderr.txt";
    // Flushing first sends older buffered text to the real stderr. Descriptor 2 itself is then
    // replaced, so the capture also gets output that bypasses the stdio stream; the duplicate is
    // kept to put it back.
    std::fflush(stderr);
    int saved = ::dup(2);
    FILE* out = std::fopen(capture.c_str(), "w");
    ::dup2(::fileno(out), 2);
    set_debug(true);
    auto r = client.send(req);
    set_debug(false);
    // Flushed before descriptor 2 is restored; otherwise trace text still in the buffer would go
    // to the real stderr and be absent from the file.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(out);
    // Checked only now because ASSERT returns from the test at once, which before the restore
    // would leave stderr pointing at the file.
    ASSERT_TRUE(r) << r.error().text;

    std::string trace = testkit::read_file(capture);
    // Without this check an empty trace would pass the search for secrets below.
    EXPECT_NE(trace.find("POST /api"), std::string::npos) << trace;
    for (const auto& secret : {token, marked, query_key, std::string("cookie-77aa")})
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret << "\n" << trace;
    // The fake did receive them: redaction is only in the trace.
    auto log = fake->wait_log(1);
    EXPECT_EQ(log[0].header("Authorization"), "Bearer " + token);
    EXPECT_EQ(log[0].header("X-Api-Key"), marked);
}

}  // namespace
}  // namespace vedeve::http
