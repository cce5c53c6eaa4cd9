// The test host as a child process, driven over HTTP on 127.0.0.1.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/assets.hpp"
#include "fakes/framework.hpp"
#include "support/media.hpp"
#include "support/testhost.hpp"
#include "support/testkit.hpp"
#include "testhost/knobs.hpp"
#include "util/json.hpp"
#include "util/runtime.hpp"

using namespace vedeve;
using json::Json;

namespace {

const std::string kBinary = std::string(VEDEVE_BINARY_DIR) + "/vusk-vedeve-testhost";

using Env = std::map<std::string, const char*>;
using Host = testkit::TestHost;

}  // namespace

// The checks follow the life of the child: the ready line first, then the files that exist by that
// time, then SIGTERM and the exit. The host must have ended before its exit code and the rest of
// its output can be read.
TEST(TestHost, PrintsOneReadyLineAndEndsCleanlyOnSigterm) {
    Host h;
    ASSERT_TRUE(h.ready()) << h.first_line();
    // The length matters to later tests too: they build wrong tokens of the same size, so that
    // only the content differs.
    EXPECT_EQ(h.token().size(), 64u);
    EXPECT_TRUE(std::filesystem::exists(h.dir() / "data/com.vuskfolio.vedeve/vedeve.db"));
    // Starting up creates the database but no cache folder. The scan in SourceFactsSurviveARestart
    // is what leaves a file under it.
    EXPECT_FALSE(std::filesystem::exists(h.dir() / "cache"));
    h.signal(SIGTERM);
    auto end = h.wait_end();
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(end.more_out, "");
}

// A null value in the map takes the variable out of the child's environment. Each pass removes one
// of the two, so a single missing folder is enough to stop the host, and the message names both
// either way.
TEST(TestHost, RefusesToStartWithoutXdgFolders) {
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        Host h(Env{{variable, nullptr}});
        EXPECT_FALSE(h.ready()) << variable;
        auto end = h.wait_end();
        EXPECT_NE(end.code, 0);
        EXPECT_NE(end.err.find("XDG_DATA_HOME and XDG_CACHE_HOME must be set"), std::string::npos);
    }
}

// The data home is a regular file here, so making a folder below it fails with ENOTDIR, which is
// error 20 on Linux. The cache home is a usable path that does not exist yet, so its absence at
// the end shows that the failed start left nothing there.
TEST(TestHost, SetupFailureExitsWithItsMessageAndCreatesNothing) {
    testkit::TempDir dir;
    testkit::write_file(dir / "data-file", "x");
    std::string data = (dir / "data-file").string();
    std::string cache = (dir / "cache").string();
    Host h(Env{{"XDG_DATA_HOME", data.c_str()}, {"XDG_CACHE_HOME", cache.c_str()}});
    EXPECT_FALSE(h.ready());
    EXPECT_EQ(h.first_line(), "");
    auto end = h.wait_end();
    EXPECT_EQ(end.code, 1);
    EXPECT_EQ(end.err, "Failed to setup app: Not a directory (os error 20)\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "cache"));
}

// Two hosts run one after the other over the same base folder. The first scans three photos and
// saves what it learned, the bytes are then blanked, and the second must give the same dates from
// the saved facts alone.
TEST(TestHost, SourceFactsSurviveARestart) {
    testkit::TempDir base;
    auto photo = testkit::generated_media("make_capture_media.sh") / "photo.jpg";
    std::vector<std::filesystem::path> files;
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}) {
        files.push_back(base / "card" / "DCIM" / name);
        std::filesystem::create_directories(files.back().parent_path());
        std::filesystem::copy_file(photo, files.back());
    }
    // Both hosts get this same request, so a different answer can come only from the files or from
    // what the first host stored.
    const Json scan = {{"cmd", "scan_source"},
                       {"args", {{"path", (base / "card").string()}, {"filters", {{"range", {{"from", 0}, {"to", 4000000000}}}}}}}};
    {
        // The inner block limits the first host's life: it has to be gone, with its facts on disk,
        // before the photos are rewritten and the second host opens the same folders.
        Host h({}, base.path());
        ASSERT_TRUE(h.ready()) << h.first_line();
        auto first = h.invoke(scan);
        ASSERT_TRUE(first["ok"]) << first;
        EXPECT_EQ(first["value"]["undated"], 0);  // every photo is dated by its EXIF
        EXPECT_TRUE(std::filesystem::is_regular_file(base / "cache/com.vuskfolio.vedeve/source-facts.db"));
        h.signal(SIGTERM);
        EXPECT_EQ(h.wait_end().code, 0);
    }
    // The same size and modification time over bytes without EXIF: only the saved facts can
    // still date these files, so reading any of them again would leave it undated.
    for (const auto& f : files) {
        // Time and size are read before the write, because writing sets a new modification time
        // and the new content is built from the old size. The time is put back last, after the
        // final write to the file.
        auto modified = std::filesystem::last_write_time(f);
        auto size = std::filesystem::file_size(f);
        testkit::write_file(f, std::string(size, '\0'));
        std::filesystem::last_write_time(f, modified);
    }
    Host again({}, base.path());
    ASSERT_TRUE(again.ready()) << again.first_line();
    auto second = again.invoke(scan);
    ASSERT_TRUE(second["ok"]) << second;
    // The file count guards the next check: a scan that found nothing would also report no undated
    // files.
    EXPECT_EQ(second["value"]["files"], 3);
    EXPECT_EQ(second["value"]["undated"], 0);
}

TEST(TestHost, TlsFakeIsReachedOnlyThroughTheGivenCa) {
    auto tls = fakes::FakeService::start({fakes::Listener::Httplib, true});
    // The fake answers the sign-in with its own message. Getting that message back from the host
    // proves that the request passed the TLS handshake and that the reply was read.
    tls->set_default("POST", "/api/auth/login", fakes::Reply::json(401, R"({"message":"Wrong e-mail or password"})"));
    const std::string server = tls->base_url();
    const std::string ca = tls->ca_file().string();
    const Json sign_in = {{"cmd", "sign_in"}, {"args", {{"email", "ana@example.com"}, {"password", "pw"}}}};

    Host trusting(Env{{"VUSK_VEDEVE_SERVER", server.c_str()}, {"VUSK_VEDEVE_TEST_CA_FILE", ca.c_str()}});
    ASSERT_TRUE(trusting.ready()) << trusting.first_line();
    EXPECT_EQ(trusting.invoke(sign_in), (Json{{"ok", false}, {"error", "Wrong e-mail or password"}}));
    auto log = tls->log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target, "/api/auth/login");

    // Without the CA the handshake fails, so the request never reaches the service: not even
    // its request line is sent.
    tls->clear_log();
    // Same server, but no CA file given. The log was emptied just before, so an entry in it could
    // only come from this host.
    Host refusing(Env{{"VUSK_VEDEVE_SERVER", server.c_str()}});
    ASSERT_TRUE(refusing.ready()) << refusing.first_line();
    EXPECT_EQ(refusing.invoke(sign_in),
              (Json{{"ok", false}, {"error", "We couldn't reach VuskFolio. Check your connection and try again."}}));
    EXPECT_TRUE(tls->log().empty());
}

// Two refusals are told apart: a missing or wrong token gives 401, while a right token with a
// wrong Host or Origin gives 403. The list includes a path with no route, "/nothing", which must
// answer the same way, so both checks come before the route lookup.
TEST(TestHost, EveryRouteNeedsTheTokenAndTheExactHost) {
    Host h;
    ASSERT_TRUE(h.ready());
    const std::pair<const char*, const char*> routes[] = {
        {"GET", "/"},           {"GET", "/index.html"},   {"POST", "/__ipc/invoke"}, {"GET", "/__ipc/events"},
        {"GET", "/__globals.js"}, {"GET", "/__asset/tmp/x.jpg"}, {"POST", "/__test/emit"}, {"POST", "/__test/picker"},
        {"POST", "/__test/drop"}, {"GET", "/__test/opened"}, {"GET", "/nothing"},
    };
    for (const auto& [method, path] : routes) {
        auto anonymous = h.client(false);
        auto r = std::string(method) == "GET" ? anonymous.Get(path) : anonymous.Post(path, "{}", "application/json");
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 401) << path;

        auto wrong = h.client(false);
        // A token of the right length but made of zeros, so the refusal has to come from comparing
        // the content and not the size.
        wrong.set_default_headers({{"X-Vusk-Token", std::string(h.token().size(), '0')}});
        r = std::string(method) == "GET" ? wrong.Get(path) : wrong.Post(path, "{}", "application/json");
        EXPECT_EQ(r->status, 401) << path;

        auto c = h.client();
        // This client carries the right token, so each 403 is due to the one header replaced here.
        // "localhost" with the correct port is refused as well: the host must match as text, not
        // merely lead to the same machine.
        for (const httplib::Headers& bad : {httplib::Headers{{"Host", "localhost:" + std::to_string(h.port())}},
                                            httplib::Headers{{"Host", "evil.example"}},
                                            httplib::Headers{{"Origin", "http://evil.example"}},
                                            httplib::Headers{{"Origin", "http://localhost:" + std::to_string(h.port())}}}) {
            auto rr = std::string(method) == "GET" ? c.Get(path, bad) : c.Post(path, bad, "{}", "application/json");
            ASSERT_TRUE(rr) << path;
            EXPECT_EQ(rr->status, 403) << path;
        }
    }
}

// The session address trades the token for a cookie, for a browser page that cannot set the token
// header on its own requests. The client is made without the header, so the last 200 rests on the
// cookie alone.
TEST(TestHost, SessionCookieOpensTheRoutes) {
    Host h;
    ASSERT_TRUE(h.ready());
    auto c = h.client(false);
    auto bad = c.Get(("/__session?token=" + std::string(h.token().size(), 'f')).c_str());
    EXPECT_EQ(bad->status, 401);
    auto r = c.Get(("/__session?token=" + h.token()).c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 204);
    auto cookie = r->get_header_value("Set-Cookie");
    // The whole header is compared, attributes included: HttpOnly keeps page scripts from reading
    // the cookie, SameSite=Strict keeps it off requests from other sites, and Path=/ sends it to
    // every route.
    EXPECT_EQ(cookie, "vusk_session=" + h.token() + "; HttpOnly; SameSite=Strict; Path=/");
    auto page = c.Get("/", {{"Cookie", "vusk_session=" + h.token()}});
    EXPECT_EQ(page->status, 200);
}

// Two layers of failure are kept apart. A well-formed request whose command fails still gets an
// envelope with "ok" false and a text, while a body that is no valid request gets status 400.
TEST(TestHost, InvokeAnswersTheEnvelope) {
    Host h;
    ASSERT_TRUE(h.ready());
    EXPECT_EQ(h.invoke(Json{{"cmd", "is_folder"}, {"args", {{"path", h.dir().string()}}}}),
              Json::parse(R"({"ok":true,"value":true})"));
    // Leaving out "args" is allowed by the envelope: the call reaches the command, which then
    // misses its own field.
    EXPECT_EQ(h.invoke(Json{{"cmd", "is_folder"}}),
              Json::parse(R"({"ok":false,"error":"invalid args `path` for command `is_folder`: missing field `path`"})"));
    EXPECT_EQ(h.invoke(Json{{"cmd", "Is_folder"}, {"args", Json::object()}}),
              Json::parse(R"({"ok":false,"error":"command Is_folder not found"})"));
    EXPECT_EQ(h.invoke(Json{{"cmd", "pause_job"}, {"args", {{"jobId", "x"}}}}),
              Json::parse(R"({"ok":false,"error":"Job is not running"})"));
    auto c = h.client();
    // In order: no body, an array, no "cmd", a "cmd" that is no string, "args" that is no object,
    // a repeated key, and text after the end of the object.
    for (const char* body : {"", "[]", "{}", R"({"cmd":1})", R"({"cmd":"is_folder","args":[]})",
                             R"({"cmd":"is_folder","cmd":"x"})", R"({"cmd":"is_folder"} x)"}) {
        auto r = c.Post("/__ipc/invoke", body, "application/json");
        ASSERT_TRUE(r) << body;
        EXPECT_EQ(r->status, 400) << body;
    }
}

TEST(TestHost, EventStreamCarriesEmittedEventsByteForByte) {
    Host h;
    ASSERT_TRUE(h.ready());
    // Chosen for what a parse and rewrite could change: an escaped quote, a closing script tag,
    // the line separator U+2028, a fraction and a null. The stream must carry these exact bytes.
    const std::string payload = "{\"text\":\"quote \\\" </script> \u2028 ok\",\"n\":[1,2.5,null]}";
    std::string received;
    std::thread listener([&] {
        auto c = h.client();
        // The stream has no end of its own. Returning false makes the HTTP client drop the
        // connection, which happens once "second" has arrived and lets the join below return.
        c.Get("/__ipc/events", [&](const char* data, std::size_t n) {
            received.append(data, n);
            return received.find("event: second") == std::string::npos;
        });
    });
    // Wait for the stream's ": ready" before emitting, so no event is missed.
    for (int i = 0; i < 500 && received.find(": ready") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto c = h.client();
    auto r = c.Post("/__test/emit", "{\"event\":\"job-progress\",\"payload\":" + payload + "}", "application/json");
    ASSERT_EQ(r->status, 204);
    r = c.Post("/__test/emit", R"({"event":"second","payload":null})", "application/json");
    ASSERT_EQ(r->status, 204);
    listener.join();
    // The full text is compared, so order, framing and the absence of extra events are all
    // checked. Each event is an "event:" line, a "data:" line and an empty line; the opening ":
    // ready" is a comment in the event-stream format.
    EXPECT_EQ(received, ": ready\n\nevent: job-progress\ndata: " + payload + "\n\nevent: second\ndata: null\n\n");
}

// Walks the folder the interface was embedded from and asks for each file, so a file missing from
// the program or differing from the folder fails here.
TEST(TestHost, ServesTheEmbeddedInterfaceByExactKey) {
    Host h;
    ASSERT_TRUE(h.ready());
    auto c = h.client();
    std::filesystem::path dist = VEDEVE_EMBEDDED_DIST;
    std::size_t scripts = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dist)) {
        if (!item.is_regular_file()) continue;
        // The key is the path relative to the folder with a slash in front: "assets/app.js" is
        // asked for as "/assets/app.js".
        auto key = "/" + std::filesystem::relative(item.path(), dist).generic_string();
        auto r = c.Get(key.c_str());
        ASSERT_TRUE(r) << key;
        EXPECT_EQ(r->status, 200) << key;
        EXPECT_EQ(r->body, testkit::read_file(item.path())) << key;
        if (item.path().extension() == ".js") ++scripts;
    }
    auto root = c.Get("/");
    EXPECT_EQ(root->body, testkit::read_file(dist / "index.html"));
    auto policy = root->get_header_value("Content-Security-Policy");
    std::size_t hashes = 0;
    // Each search starts one past the last hit, so a hash is counted once. The policy must hold as
    // many hashes as there are ".js" files in the folder.
    for (auto at = policy.find("'sha256-"); at != std::string::npos; at = policy.find("'sha256-", at + 1)) ++hashes;
    EXPECT_EQ(hashes, scripts);
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos);
    // Near misses of real keys: a letter short, another case, a folder, a missing file and a slash
    // too many. None may fall back to the index page, which "/" alone stands for.
    for (const char* unknown : {"/index.htm", "/INDEX.HTML", "/assets/", "/assets/missing.js", "/index.html/"}) {
        auto r = c.Get(unknown);
        EXPECT_EQ(r->status, 404) << unknown;
    }
}

TEST(TestHost, TestRoutesDriveTheDoubles) {
    Host h;
    ASSERT_TRUE(h.ready());
    auto c = h.client();
    // The answer given here serves one dialog. The first open takes it and the second finds
    // nothing left, which reads as a cancelled dialog with a null value.
    auto picker = c.Post("/__test/picker", json::write(Json{{"paths", {h.dir().string()}}}), "application/json");
    ASSERT_EQ(picker->status, 204);
    // With "multiple" false the dialog answers a single path as a string, not a list.
    Json options{{"options", {{"directory", true}, {"multiple", false}, {"title", "Pick"}}}};
    EXPECT_EQ(h.invoke(Json{{"cmd", "plugin:dialog|open"}, {"args", options}}),
              (Json{{"ok", true}, {"value", h.dir().string()}}));
    EXPECT_EQ(h.invoke(Json{{"cmd", "plugin:dialog|open"}, {"args", options}}), (Json{{"ok", true}, {"value", nullptr}}));

    EXPECT_EQ(h.invoke(Json{{"cmd", "plugin:opener|reveal_item_in_dir"}, {"args", {{"path", h.dir().string()}}}}),
              (Json{{"ok", true}, {"value", nullptr}}));
    auto opened = c.Get("/__test/opened");
    // The double records the request instead of opening a file manager. The target is the
    // canonical path, so the expected value has its links resolved too.
    EXPECT_EQ(Json::parse(opened->body),
              (Json::array({Json{{"action", "reveal"}, {"target", std::filesystem::canonical(h.dir()).string()}}})));

    auto commands = Json::parse(c.Get("/__test/commands")->body);
    // An exact count: adding or removing a command means changing this number.
    EXPECT_EQ(commands.size(), 82u);
}


TEST(TestHostKnobs, TimeScaleReader) {
    struct Case {
        const char* value;
        // An empty optional marks a text that must be refused. Accepted are whole numbers from 1
        // to 1000000 without sign, space or fraction, and null reads as 1, the unscaled speed.
        std::optional<unsigned> scale;
    } cases[] = {
        {nullptr, 1u},  {"1", 1u},        {"100", 100u},        {"1000000", 1000000u}, {"0", std::nullopt},
        {"x", std::nullopt}, {"", std::nullopt}, {"-1", std::nullopt}, {"1.5", std::nullopt}, {" 5", std::nullopt},
        {"5 ", std::nullopt}, {"1000001", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = testhost::read_time_scale(c.value);
        if (c.scale) {
            ASSERT_TRUE(got) << (c.value ? c.value : "unset");
            EXPECT_EQ(*got, *c.scale);
        } else {
            ASSERT_FALSE(got) << c.value;
            EXPECT_NE(got.error().find("VUSK_VEDEVE_TEST_TIME_SCALE"), std::string::npos);
        }
    }
    // Durations are divided by the scale: 15 s at 100 become 150 ms. The scale is shared by the
    // whole process, so it is set back to 1 below, or later tests here would run on short times.
    util::set_time_scale(*testhost::read_time_scale("100"));
    EXPECT_EQ(util::scaled(std::chrono::seconds(15)), std::chrono::milliseconds(150));
    util::set_time_scale(*testhost::read_time_scale(nullptr));
    EXPECT_EQ(util::scaled(std::chrono::seconds(15)), std::chrono::seconds(15));
}

TEST(TestHostKnobs, CopyRateReader) {
    struct Case {
        const char* value;
        // Null gives 0, yet the text "0" is refused: a rate that is given must lie between 1 and
        // 1000000000000. The last case does not fit in 64 bits and must fail rather than wrap to a
        // small number.
        std::optional<std::uint64_t> rate;
    } cases[] = {
        {nullptr, 0u},          {"1", 1u},           {"65536", 65536u}, {"1000000000000", 1000000000000u},
        {"0", std::nullopt},    {"", std::nullopt},  {"-5", std::nullopt}, {"2.5", std::nullopt},
        {"10k", std::nullopt},  {" 10", std::nullopt}, {"1000000000001", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = testhost::read_copy_rate(c.value);
        if (c.rate) {
            ASSERT_TRUE(got) << (c.value ? c.value : "unset");
            EXPECT_EQ(*got, *c.rate);
        } else {
            ASSERT_FALSE(got) << c.value;
            EXPECT_NE(got.error().find("VUSK_VEDEVE_TEST_COPY_RATE"), std::string::npos);
        }
    }
}

// The readers' errors have to reach the user: the host exits before its ready line and its error
// output names the variable at fault.
TEST(TestHostKnobs, AnInvalidKnobStopsTheHostBeforeItsReadyLine) {
    for (const auto& [knob, value] : {std::pair{"VUSK_VEDEVE_TEST_TIME_SCALE", "0"},
                                      std::pair{"VUSK_VEDEVE_TEST_TIME_SCALE", "x"},
                                      std::pair{"VUSK_VEDEVE_TEST_COPY_RATE", "0"},
                                      std::pair{"VUSK_VEDEVE_TEST_COPY_RATE", "fast"}}) {
        Host h(Env{{knob, value}});
        EXPECT_FALSE(h.ready()) << knob << "=" << value;
        EXPECT_TRUE(h.first_line().empty());
        auto end = h.wait_end();
        EXPECT_NE(end.code, 0);
        EXPECT_NE(end.err.find(knob), std::string::npos) << end.err;
    }
    Host missing_ca(Env{{"VUSK_VEDEVE_TEST_CA_FILE", "/nonexistent/ca.pem"}});
    EXPECT_FALSE(missing_ca.ready());
    EXPECT_NE(missing_ca.wait_end().err.find("VUSK_VEDEVE_TEST_CA_FILE"), std::string::npos);
    // Both knobs with valid values let the host start, so the failures above come from the values
    // and not from the knobs being set.
    Host scaled(Env{{"VUSK_VEDEVE_TEST_TIME_SCALE", "100"}, {"VUSK_VEDEVE_TEST_COPY_RATE", "4096"}});
    EXPECT_TRUE(scaled.ready());
}

TEST(TestHostKnobs, OnlyTheTestHostNamesTheKnobs) {
    auto count = [](const std::string& binary) {
        // With -c, grep prints the number of matching lines, and it exits with 1 when that number
        // is 0. The "|| true" keeps that expected case from counting as a failed command.
        return testkit::run_capture("grep -c VUSK_VEDEVE_TEST_ " + binary + " || true");
    };
    EXPECT_EQ(count(std::string(VEDEVE_BINARY_DIR) + "/vusk-vedeve"), "0\n");
    // The counterpart keeps the check above honest: if the search itself stopped working, this
    // count would be 0 as well.
    EXPECT_NE(count(kBinary), "0\n");
}
