// The fake-service framework against a plain curl client: scripted replies, hooks, every fault,
// the request log, TLS with the per-run CA, the raw listener, and the fake-service tool.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>

#include "fakes/framework.hpp"
#include "fakes/process.hpp"
#include "support/testkit.hpp"
#include "util/sha256.hpp"

using namespace vedeve;
using namespace vedeve::fakes;
using std::chrono::milliseconds;

namespace {

// The result of one curl process. `rc` is curl's own exit code, which the tests use to tell a cut
// transfer (18) from a time-out (28), and stays -1 if curl didn't exit normally.
struct CurlRun {
    int rc = -1;
    std::string out;  // standard output (the body unless -o is given)
};

// Makes one shell word of any string. Inside single quotes only the quote itself is special, so
// each one closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs curl with `args` (-s added); never throws on curl's own failures.
CurlRun curl(const std::vector<std::string>& args) {
    // `popen` hands the line to a shell, so each argument goes through `quote`. Otherwise the & in
    // a query or the braces of a JSON script would be read as shell syntax.
    std::string cmd = "curl -s";
    for (const auto& a : args) cmd += " " + quote(a);
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) throw std::runtime_error("popen failed");
    CurlRun run;
    char buf[4096];
    // Appending by count rather than as a C string keeps zero bytes, which the random bodies
    // contain.
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) run.out.append(buf, n);
    // `pclose` returns a wait status, not the exit code. A curl killed by a signal has no exit
    // code and is reported as -1.
    int status = pclose(f);
    run.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Repeatable bytes from a xorshift generator with a fixed seed. Each call starts afresh, so equal
// lengths give equal bytes, and a shorter result is the beginning of a longer one.
std::string random_bytes(std::size_t n) {
    std::string s(n, '\0');
    std::uint64_t x = 0x9e3779b97f4a7c15ull;
    for (auto& c : s) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x);
    }
    return s;
}

// Runs each TEST_P below once per listener, so both implementations must show the same behaviour.
// Tests that differ by listener ask `GetParam()`.
class FrameworkTest : public ::testing::TestWithParam<Listener> {
protected:
    // Each test gets a service of its own, so queued replies and log entries don't carry over. The
    // second setting is false for plain HTTP; the TLS test passes true.
    void SetUp() override { svc = FakeService::start({GetParam(), false}); }
    std::string url(const std::string& target) const { return svc->base_url() + target; }
    std::unique_ptr<FakeService> svc;
    testkit::TempDir tmp;
};

// Gives the test names a readable ending instead of an index. Only letters are used, since
// GoogleTest accepts just alphanumeric characters and underscores here.
std::string listener_name(const ::testing::TestParamInfo<Listener>& info) {
    return info.param == Listener::Raw ? "Raw" : "Httplib";
}

TEST_P(FrameworkTest, RepliesComeFromTheQueueThenTheHookOrDefault) {
    Reply first = Reply::text(201, "first");
    first.headers.emplace_back("X-Step", "1");
    svc->push("GET", "/q", first);
    svc->push("GET", "/q", Reply::text(202, "second"));
    svc->set_default("GET", "/q", Reply::text(200, "fallback"));
    svc->set_hook("POST", "/h", [](const Request& r) { return Reply::text(200, "len=" + std::to_string(r.body.size())); });
    // Queued on a route that also has a hook: the queued reply goes out first, and the hook
    // answers once the queue is empty.
    Reply forced = Reply::text(503, "busy");
    svc->push("POST", "/h", forced);

    // The order of the cases matters, because each request to a route with a queue uses up one
    // reply. /q gives 201, then "second", then its default as often as it is asked.
    struct Case {
        std::vector<std::string> args;
        std::string want;
    } cases[] = {
        {{"-i", url("/q")}, "HTTP/1.1 201"},
        {{url("/q")}, "second"},
        {{url("/q")}, "fallback"},
        {{url("/q")}, "fallback"},
        {{"--data-binary", "abc", url("/h")}, "busy"},
        {{"--data-binary", "abcd", url("/h")}, "len=4"},
        {{url("/nothing")}, "no route for GET /nothing\n"},
    };
    for (const auto& c : cases) {
        auto run = curl(c.args);
        EXPECT_EQ(run.rc, 0);
        // A case that wants "HTTP/..." was run with -i, so the output starts with the status line
        // and is compared by prefix. The other cases compare the whole output.
        if (c.want.rfind("HTTP/", 0) == 0) {
            EXPECT_EQ(run.out.substr(0, c.want.size()), c.want);
            EXPECT_NE(run.out.find("X-Step: 1"), std::string::npos);
        } else {
            EXPECT_EQ(run.out, c.want);
        }
    }
}

TEST_P(FrameworkTest, LogRecordsMethodTargetHeadersAndBodyHash) {
    svc->set_default("PUT", "/up/a b", Reply::text(204, ""));
    svc->set_default("PUT", "/up", Reply::text(204, ""));
    std::string body = random_bytes(300'000);
    testkit::write_file(tmp / "body", body);
    // -T sends the file with PUT. The query has an escaped space, to show that the logged target
    // stays as sent while `path` ends before the question mark.
    ASSERT_EQ(curl({"-T", (tmp / "body").string(), "-H", "Zeta: z", "-H", "Alpha: a", url("/up?x=1&y=%20")}).rc, 0);

    auto log = svc->wait_log(1);
    ASSERT_EQ(log.size(), 1u);
    const Request& r = log[0];
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.target, "/up?x=1&y=%20");
    EXPECT_EQ(r.path, "/up");
    EXPECT_EQ(r.body_length, body.size());
    // The hash covers the body as received, so 300,000 bytes are checked without comparing them
    // one by one.
    EXPECT_EQ(r.body_sha256, util::sha256_hex(body));
    EXPECT_TRUE(r.body_complete);
    EXPECT_EQ(r.status, 204);
    // The header was sent as "Zeta", so this also shows that the lookup ignores case.
    EXPECT_EQ(r.header("zeta"), "z");
    EXPECT_EQ(r.header("content-length"), std::to_string(body.size()));
    // cpp-httplib keeps headers in a map, so arrival order is only checked on the raw listener.
    if (GetParam() == Listener::Raw) {
        // Arrival order: curl sends its own headers first, then ours in the order given.
        std::vector<std::string> names;
        for (const auto& h : r.headers) names.push_back(h.first);
        auto zeta = std::find(names.begin(), names.end(), "Zeta");
        auto alpha = std::find(names.begin(), names.end(), "Alpha");
        ASSERT_NE(zeta, names.end());
        EXPECT_LT(zeta, alpha);
        EXPECT_EQ(names.front(), "Host");
    }
}

TEST_P(FrameworkTest, DropAfterClosesTheConnectionMidAnswer) {
    // The answer promises 200,000 bytes and ends after 70,000. It is this gap that makes curl
    // report a partial file rather than a normal end.
    Reply r = Reply(200, random_bytes(200'000), "application/octet-stream");
    r.faults.drop_after = 70'000;
    svc->push("GET", "/file", r);
    auto run = curl({url("/file")});
    EXPECT_EQ(run.rc, 18);  // partial file
    EXPECT_EQ(run.out, r.body.substr(0, 70'000));
    auto log = svc->wait_log(1);
    ASSERT_EQ(log.size(), 1u);
    // Counts body bytes only: the status line and headers aren't part of the 70,000.
    EXPECT_EQ(log[0].answer_bytes, 70'000u);
    EXPECT_TRUE(log[0].closed_early);
}

TEST_P(FrameworkTest, AnswerBodyFromAFile) {
    std::string bytes = random_bytes(500'000);
    testkit::write_file(tmp / "answer", bytes);
    Reply r;
    // The body comes from this file instead of `body`, with the other fields at their defaults.
    // The test then compares hashes, so a mismatch prints two digests rather than half a megabyte.
    r.body_file = tmp / "answer";
    svc->push("GET", "/f", r);
    auto run = curl({url("/f")});
    EXPECT_EQ(run.rc, 0);
    EXPECT_EQ(util::sha256_hex(run.out), util::sha256_hex(bytes));
}

TEST_P(FrameworkTest, StallForGoodHoldsTheRequestUntilTheClientGivesUp) {
    Reply r = Reply::text(200, "late");
    r.faults.stall_forever = true;
    svc->push("POST", "/stall", r);
    // The service would hold the request for good, so the client's limit of 0.3 seconds is what
    // ends this test.
    auto run = curl({"--max-time", "0.3", "--data-binary", "payload", url("/stall")});
    EXPECT_EQ(run.rc, 28);  // time-out on the client
    auto log = svc->log();
    // A request is logged even if it was never answered.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].body_length, 0u);  // nothing read while stalled
}

TEST_P(FrameworkTest, FiniteStallAndDelayThenAnswer) {
    Reply r = Reply::text(200, "after the stall");
    // A finite stall and a delay on the same reply. Neither may lose the body, which must be in
    // the log whole afterwards.
    r.faults.stall = milliseconds(50);
    r.delay = milliseconds(20);
    svc->push("POST", "/stall", r);
    auto run = curl({"--data-binary", "payload", url("/stall")});
    EXPECT_EQ(run.rc, 0);
    EXPECT_EQ(run.out, "after the stall");
    auto log = svc->wait_log(1);
    EXPECT_EQ(log[0].body, "payload");
}

TEST_P(FrameworkTest, StallAfterSomeAnswerBytes) {
    Reply r = Reply(200, random_bytes(50'000), "application/octet-stream");
    // With `stall_after` set, the endless stall comes within the answer, after 1000 body bytes. In
    // the earlier test `stall_forever` stood alone and held the request before its body was read.
    r.faults.stall_after = 1000;
    r.faults.stall_forever = true;
    svc->push("GET", "/s", r);
    std::string out = (tmp / "got").string();
    auto run = curl({"--max-time", "0.5", "-o", out, url("/s")});
    EXPECT_EQ(run.rc, 28);
    // What arrived before the time-out must be exactly the first 1000 bytes, so the service
    // neither held them back nor sent more.
    EXPECT_EQ(testkit::read_file(out), r.body.substr(0, 1000));
}

TEST_P(FrameworkTest, SlowReadHoldsTheAnswerUntilTheBodyIsRead) {
    // 200 KB read at 50 KB/s cannot be answered within a fraction of a second...
    Reply slow = Reply::text(200, "read");
    // In bytes per second: 200,000 bytes need about 4 seconds, far beyond curl's 0.5, while the
    // 5,000 bytes sent later need about 0.1.
    slow.faults.slow_read = 50'000;
    svc->push("PUT", "/slow", slow);
    testkit::write_file(tmp / "body", random_bytes(200'000));
    auto run = curl({"--max-time", "0.5", "-T", (tmp / "body").string(), url("/slow")});
    EXPECT_EQ(run.rc, 28);
    // ...while a small body at the same rate arrives whole.
    svc->clear_log();
    // The timed-out request used up the first queued reply, so the same one is queued again.
    svc->push("PUT", "/slow", slow);
    testkit::write_file(tmp / "small", random_bytes(5'000));
    run = curl({"-T", (tmp / "small").string(), url("/slow")});
    EXPECT_EQ(run.rc, 0);
    EXPECT_EQ(run.out, "read");
    auto log = svc->wait_log(1);
    EXPECT_EQ(log[0].body_length, 5'000u);
    EXPECT_TRUE(log[0].body_complete);
}

TEST_P(FrameworkTest, PrefixOnlyAnswersAfterPartOfTheBody) {
    Reply r = Reply::text(413, "too large");
    // The service reads 1000 of the 2,000,000 bytes and then answers, as a server does that
    // refuses a large upload early.
    r.faults.prefix_only = 1000;
    svc->push("POST", "/p", r);
    std::string body = random_bytes(2'000'000);
    testkit::write_file(tmp / "body", body);
    // -w prints the status after the body, so one string checks both. The exit code isn't
    // asserted, as the answer comes while curl still has body left to send.
    auto run = curl({"-w", " %{http_code}", "--data-binary", "@" + (tmp / "body").string(), url("/p")});
    EXPECT_EQ(run.out, "too large 413");
    auto log = svc->wait_log(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].body_length, 1000u);
    // Length and hash describe the part that was read, not the body the client meant to send.
    // `body_complete` tells the two cases apart.
    EXPECT_EQ(log[0].body_sha256, util::sha256_hex(body.substr(0, 1000)));
    EXPECT_FALSE(log[0].body_complete);
}

TEST_P(FrameworkTest, HookAnswersKeepTheScriptedFaults) {
    svc->set_hook("GET", "/h", [](const Request& r) { return Reply::text(200, "computed for " + r.query); });
    Reply faulty;
    // The hook computes the answer while the faults come from this queued reply. "computed for
    // a=1" cut after 5 bytes leaves "compu".
    faulty.use_hook = true;
    faulty.faults.drop_after = 5;
    svc->push("GET", "/h", faulty);
    auto run = curl({url("/h?a=1")});
    EXPECT_EQ(run.rc, 18);
    EXPECT_EQ(run.out, "compu");
    // The queue is empty now, so the hook answers without faults and the text arrives whole.
    run = curl({url("/h?b=2")});
    EXPECT_EQ(run.rc, 0);
    EXPECT_EQ(run.out, "computed for b=2");
}

TEST_P(FrameworkTest, BodiesKeptInFilesForUploadFakes) {
    svc->set_default("PUT", "/store", Reply::text(201, ""));
    // Bodies for this route go to files in this folder. The log entry then has a path in
    // `body_file` and an empty `body`, but still the hash of the content.
    svc->set_body_dir("PUT", "/store", tmp / "bodies");
    std::string body = random_bytes(3'000'000);
    testkit::write_file(tmp / "body", body);
    ASSERT_EQ(curl({"-T", (tmp / "body").string(), url("/store")}).rc, 0);
    auto log = svc->wait_log(1);
    ASSERT_EQ(log.size(), 1u);
    // Asserted because the path is dereferenced below.
    ASSERT_TRUE(log[0].body_file);
    EXPECT_TRUE(log[0].body.empty());
    EXPECT_EQ(testkit::read_file(*log[0].body_file), body);
    EXPECT_EQ(log[0].body_sha256, util::sha256_hex(body));
}

TEST_P(FrameworkTest, ControlRoutesTakeAScriptAndServeTheLog) {
    std::string script = R"({"routes":[{"method":"GET","path":"/new","replies":[{"status":202,"body":"fresh"}]}]})";
    auto posted = curl({"-w", "%{http_code}", "--data-binary", script, url("/__fake/script")});
    // The route answers with an empty JSON object, and -w adds the status directly behind it,
    // hence "{}200".
    EXPECT_EQ(posted.out, "{}200");
    EXPECT_EQ(curl({url("/new")}).out, "fresh");
    // This route has no path. The error text ends with a line break, so the status stands on a
    // line of its own.
    auto bad = curl({"-w", " %{http_code}", "--data-binary", R"({"routes":[{"method":"GET"}]})", url("/__fake/script")});
    EXPECT_EQ(bad.out, "script: a route needs a method and a path starting with '/'\n 400");

    auto log = json::parse_strict(curl({url("/__fake/log")}).out);
    ASSERT_TRUE(log);
    // Of the requests so far only the one for /new counts, although two scripts were posted and
    // the log itself was fetched.
    ASSERT_EQ(log->size(), 1u);  // control requests stay out of the log
    EXPECT_EQ((*log)[0]["target"], "/new");
    EXPECT_EQ((*log)[0]["status"], 202);
    EXPECT_EQ(curl({"-X", "DELETE", "-w", "%{http_code}", url("/__fake/log")}).out, "204");
    // Read through the object rather than over HTTP, which shows that the control route and the
    // C++ calls share one log.
    EXPECT_TRUE(svc->log().empty());
}

// Without this the TEST_P bodies would not run. The names end in "/Httplib" and "/Raw".
INSTANTIATE_TEST_SUITE_P(Listeners, FrameworkTest, ::testing::Values(Listener::Httplib, Listener::Raw), listener_name);

TEST(RawListener, ReceivesAnOptionsBodyThatCppHttplibWouldDrop) {
    for (Listener l : {Listener::Httplib, Listener::Raw}) {
        auto svc = FakeService::start({l, false});
        svc->set_default("OPTIONS", "/o", Reply::text(200, "ok"));
        ASSERT_EQ(curl({"-X", "OPTIONS", "--data-binary", "hello", svc->base_url() + "/o"}).out, "ok");
        auto log = svc->wait_log(1);
        // The same request is logged with 5 body bytes by the raw listener and with none by the
        // other, so a test that needs such a body must choose Raw.
        EXPECT_EQ(log[0].body_length, l == Listener::Raw ? 5u : 0u);
        if (l == Listener::Raw) {
            EXPECT_EQ(log[0].body, "hello");
        }
    }
}

TEST(RawListener, ChunkedRequestBodyAndKeepAlive) {
    auto svc = FakeService::start({Listener::Raw, false});
    svc->set_default("POST", "/c", Reply::text(200, "ok"));
    // Two requests on one connection; the first body is chunked.
    auto run = curl({"-H", "Transfer-Encoding: chunked", "--data-binary", "chunked body", svc->base_url() + "/c",
                     "--next", "--data-binary", "plain", svc->base_url() + "/c"});
    // curl writes both answers to the same output, one after the other, so "okok" means that both
    // requests were answered.
    EXPECT_EQ(run.rc, 0);
    EXPECT_EQ(run.out, "okok");
    auto log = svc->wait_log(2);
    ASSERT_EQ(log.size(), 2u);
    // The body is logged without the chunk sizes and line breaks of the transfer coding. The
    // second body shows that reading stopped exactly at the end of the first.
    EXPECT_EQ(log[0].body, "chunked body");
    EXPECT_EQ(log[1].body, "plain");
}

TEST(Tls, PerRunCaIsTrustedAndNothingElse) {
    auto svc = FakeService::start({Listener::Httplib, true});
    svc->set_default("GET", "/t", Reply::text(200, "secure"));
    EXPECT_EQ(svc->base_url().substr(0, 8), "https://");
    std::string port = std::to_string(svc->port());
    // The certificate must be valid for the address as well as the name, since curl checks the
    // host it was given.
    for (std::string host : {"127.0.0.1", "localhost"}) {
        auto run = curl({"--cacert", svc->ca_file().string(), "https://" + host + ":" + port + "/t"});
        EXPECT_EQ(run.rc, 0) << host;
        EXPECT_EQ(run.out, "secure");
    }
    // No --cacert here, so curl falls back on its default authorities, which don't include the CA
    // made for this run.
    auto untrusted = curl({"https://127.0.0.1:" + port + "/t"});
    EXPECT_EQ(untrusted.rc, 60);  // peer certificate cannot be authenticated
    // Still two entries: the refused client broke off in the handshake and sent no request.
    EXPECT_EQ(svc->wait_log(2).size(), 2u);
}

// The reader is strict so that a misspelt field in a script fails with its name instead of being
// ignored. The cases cover an unknown field at two levels, a negative count, a relative path and a
// repeated key.
TEST(ScriptReader, RefusesWhatItDoesNotKnow) {
    struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {R"({"routes":[{"method":"GET","path":"/a","replies":[{"stauts":200}]}]})", "script: unknown reply field `stauts`"},
        {R"({"routes":[{"method":"GET","path":"/a","default":{"drop_after":-1}}]})", "script: `drop_after` must be a whole number"},
        {R"({"routes":[{"method":"GET","path":"a"}]})", "script: a route needs a method and a path starting with '/'"},
        {R"({"routez":[]})", "script: unknown field `routez`"},
        {R"({"routes":[],"routes":[]})", "script: duplicate field `routes`"},
    };
    for (const auto& c : cases) {
        auto s = parse_script(c.script);
        // The error may only be read from a failed result, so the test stops here if a script is
        // accepted.
        ASSERT_FALSE(s) << c.script;
        EXPECT_EQ(s.error(), c.error);
    }
    auto ok = parse_script(
        R"({"modules":[],"routes":[{"method":"PUT","path":"/u","body_dir":"/tmp/x","replies":[{"status":500,"headers":{"A":"b"},"delay_ms":5,"stall_ms":7,"slow_read":100,"slow_write":200,"stall_after":3,"prefix_only":9,"hook":true}],"default":{"body":"d"}}]})");
    ASSERT_TRUE(ok) << ok.error();
    const Reply& r = ok->routes[0].replies[0];
    EXPECT_EQ(r.status, 500);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(r.headers, (Headers{{"A", "b"}}));
    EXPECT_EQ(r.delay, milliseconds(5));
    EXPECT_EQ(r.faults.stall, milliseconds(7));
    EXPECT_EQ(r.faults.slow_read, 100u);
    EXPECT_EQ(r.faults.slow_write, 200u);
    EXPECT_EQ(r.faults.stall_after, 3u);
    EXPECT_EQ(r.faults.prefix_only, 9u);
    EXPECT_TRUE(r.use_hook);
    // The JSON field "default" becomes `fallback`, which is dereferenced like a pointer.
    EXPECT_EQ(ok->routes[0].fallback->body, "d");
    EXPECT_EQ(ok->routes[0].body_dir, std::filesystem::path("/tmp/x"));
}

TEST(FakeServiceTool, ServesAScriptTakesANewOneAndReturnsItsLog) {
    json::Json script = json::Json::parse(
        R"({"listener":"raw","routes":[{"method":"GET","path":"/hello","replies":[{"status":200,"body":"from the script"}]}]})");
    // Runs the service as a process of its own, so the test can reach it only by HTTP and the
    // control routes.
    auto proc = ServiceProcess::start(script);
    EXPECT_EQ(proc->base_url().rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_EQ(curl({proc->base_url() + "/hello"}).out, "from the script");

    // A new script replaces the routes of the old one: /hello is asked again below and is now
    // unknown.
    std::string next = R"({"routes":[{"method":"PUT","path":"/next","default":{"status":201,"body":"stored"}}]})";
    EXPECT_EQ(curl({"--data-binary", next, proc->base_url() + "/__fake/script"}).out, "{}");
    EXPECT_EQ(curl({"-X", "PUT", "--data-binary", "abc", proc->base_url() + "/next?k=v"}).out, "stored");
    EXPECT_EQ(curl({proc->base_url() + "/hello"}).out, "no route for GET /hello\n");

    auto log = json::parse_strict(curl({proc->base_url() + "/__fake/log"}).out);
    ASSERT_TRUE(log);
    // The two /hello requests and the PUT. The first came before the new script, so changing
    // scripts keeps the log, and the unanswerable request is logged too.
    ASSERT_EQ(log->size(), 3u);
    EXPECT_EQ((*log)[1]["method"], "PUT");
    EXPECT_EQ((*log)[1]["target"], "/next?k=v");
    EXPECT_EQ((*log)[1]["body_sha256"], util::sha256_hex("abc"));
    EXPECT_EQ((*log)[1]["body_length"], 3);
}

TEST(FakeServiceTool, RefusesABadScriptOrAnUnknownModule) {
    // One script has the wrong type for a field and the other names a module that doesn't exist.
    // In both cases the failed start must reach the caller as an exception.
    for (const char* bad : {R"({"routes":5})", R"({"modules":["no-such-service"]})"}) {
        EXPECT_THROW(ServiceProcess::start(json::Json::parse(bad)), std::runtime_error) << bad;
    }
}

}  // namespace
