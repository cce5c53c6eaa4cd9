// The tus client against the video-host fake over 127.0.0.1: what each request carries, how each
// answer is read, and that a slow uplink still finishes a chunk while a stopped one ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <random>

#include "fakes/process.hpp"
#include "fakes/video_fake.hpp"
#include "platform/remotes.hpp"
#include "support/testkit.hpp"
#include "support/waits.hpp"
#include "tus/tus.hpp"
#include "util/sha256.hpp"

namespace vedeve::tus {
namespace {

using namespace std::chrono_literals;
using fakes::Reply;
using fakes::VideoFake;

// 8 << 20 is 8,388,608 bytes, or 8 MiB.
constexpr std::uint64_t kChunk = 8 << 20;

// The job's upload client as a launch builds it: 15 s to connect, 90 s per request, no redirects.
http::ClientOptions job_client_options() {
    http::ClientOptions o;
    o.connect_timeout = 15s;
    o.request_timeout = 90s;
    o.redirects = http::Redirects::off();
    return o;
}

// The same size and seed give the same bytes again, so a test can rebuild a chunk for comparison
// instead of keeping it. The result is shared and const, which lets one chunk go into several
// PATCH calls.
std::shared_ptr<const std::string> seeded_bytes(std::uint64_t size, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string out(size, '\0');
    for (std::uint64_t i = 0; i < size; i += 8) {
        std::uint64_t v = rng();
        // The last step copies only what is left: for size 10, i = 8 copies 2 bytes of the random
        // word, where a full 8 would write past the end of the string.
        std::memcpy(out.data() + i, &v, std::min<std::uint64_t>(8, size - i));
    }
    return std::make_shared<const std::string>(std::move(out));
}

// A fake video host with the upload origin pointed at it and the test host's loopback switch on.
class TusUpload : public ::testing::Test {
protected:
    // The fake is a member and so is already constructed when SetUp asks for its address. The
    // origin has to name this fake, or the client would refuse the endpoint in its credentials.
    void SetUp() override {
        ::setenv(platform::info(platform::Remote::Video).variable, fake.base().c_str(), 1);
        platform::allow_loopback_http(true);
        credentials = fake.credentials();
    }
    // Runs after a failed assertion as well, so the next test doesn't inherit the address of a
    // fake that is gone.
    void TearDown() override {
        ::setenv(platform::info(platform::Remote::Video).variable, std::string(platform::kClosedPort).c_str(), 1);
        platform::allow_loopback_http(false);
    }

    // Registers an upload of `length` bytes and gives its address. EXPECT is used because ASSERT
    // can't stand in a function that returns a value; on failure the test is marked as failed and
    // goes on with an empty address.
    std::string created(std::uint64_t length) {
        auto address = Tus(client, credentials).create(length, "video/mp4", "clip.mp4");
        EXPECT_TRUE(address) << address.error().message;
        return address ? *address : std::string();
    }

    // Copies the logged requests with this method in log order, so index 0 is the earliest. An
    // empty result means no such request reached the fake.
    std::vector<fakes::Request> requests(const std::string& method) const {
        std::vector<fakes::Request> out;
        for (auto& r : fake.log())
            if (r.method == method) out.push_back(r);
        return out;
    }

    // Declared before the client, so it is destroyed after it: the client goes away while the host
    // it talks to still exists.
    VideoFake fake;
    http::Client client{job_client_options()};
    // The test's own copy. Changing a field here alters what the client sends but not what the
    // fake expects.
    Credentials credentials;
};

TEST_F(TusUpload, CreationSendsTheTusAndAuthorisationHeadersInOrderWithAsciiMetadata) {
    Tus tus(client, credentials);
    auto address = tus.create(1234, "video/quicktime", "Hochzeit Öhlmann – Tanz.mov");
    ASSERT_TRUE(address) << address.error().message;
    EXPECT_EQ(*address, fake.base() + "/tusupload/up1");

    auto posts = requests("POST");
    ASSERT_EQ(posts.size(), 1u);
    const std::vector<std::string> ordered = {"Tus-Resumable", "AuthorizationSignature", "AuthorizationExpire",
                                              "VideoId",       "LibraryId",              "Upload-Length",
                                              "Upload-Metadata"};
    // Keeps just the listed headers, in the order they arrived, so those the HTTP library adds by
    // itself don't disturb the comparison. Repeated headers are kept too, so sending one twice
    // would fail.
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& [name, value] : posts[0].headers)
        if (std::find(ordered.begin(), ordered.end(), name) != ordered.end()) seen.emplace_back(name, value);
    // Each metadata value is the Base64 of its UTF-8 bytes, which keeps the header ASCII for a
    // title with an umlaut and a dash. A space parts key from value and a comma parts the pairs.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Tus-Resumable", "1.0.0"},
        {"AuthorizationSignature", credentials.signature},
        {"AuthorizationExpire", std::to_string(credentials.expire)},
        {"VideoId", credentials.videoId},
        {"LibraryId", credentials.libraryId},
        {"Upload-Length", "1234"},
        {"Upload-Metadata", "filetype dmlkZW8vcXVpY2t0aW1l,title SG9jaHplaXQgw5ZobG1hbm4g4oCTIFRhbnoubW92"},
    };
    EXPECT_EQ(seen, want);
    // Creation only announces the length; the file's bytes go in later PATCH requests.
    EXPECT_EQ(posts[0].body_length, 0u);

    // What the fake decoded from the headers must equal the original text, so the encoding is
    // checked in both directions.
    auto held = fake.uploads();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].title, "Hochzeit Öhlmann – Tanz.mov");
    EXPECT_EQ(held[0].filetype, "video/quicktime");
    EXPECT_EQ(held[0].length, 1234u);
}

TEST_F(TusUpload, NegativeExpiryGoesWithItsMinusSignAndIsRefusedAsExpired) {
    credentials.expire = -5;
    auto address = Tus(client, credentials).create(10, "video/mp4", "a.mp4");
    ASSERT_FALSE(address);
    EXPECT_EQ(address.error().kind, TusError::Expired);
    auto posts = requests("POST");
    // One logged request shows that the client doesn't judge the expiry itself: it sends the value
    // and leaves the refusal to the host.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].header("AuthorizationExpire"), "-5");
}

TEST_F(TusUpload, ExpiredCredentialsAreRefusedByTheHost) {
    {
        // The lock guards the fake's settings while they change. The inner block releases it
        // before the fake is asked for credentials and before it has to answer a request.
        std::lock_guard lk(fake.state().mu);
        fake.state().expire = 1'000'000'000;  // 2001
    }
    // Fetched again after the change because the signature covers the expiry. With the old
    // credentials the refusal could come from a mismatch instead of from the date.
    credentials = fake.credentials();
    auto address = Tus(client, credentials).create(10, "video/mp4", "a.mp4");
    ASSERT_FALSE(address);
    EXPECT_EQ(address.error().kind, TusError::Expired);
}

TEST_F(TusUpload, OffsetIsAHeadWithoutBody) {
    std::string address = created(kChunk);
    auto offset = Tus(client, credentials).offset(address);
    ASSERT_TRUE(offset) << offset.error().message;
    EXPECT_EQ(*offset, 0u);
    auto heads = requests("HEAD");
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].path, "/tusupload/up1");
    EXPECT_EQ(heads[0].body_length, 0u);
    // Neither header may appear: a length of zero would still announce a body.
    EXPECT_FALSE(heads[0].header("Content-Length").has_value());
    EXPECT_FALSE(heads[0].header("Transfer-Encoding").has_value());
    EXPECT_EQ(heads[0].header("AuthorizationSignature"), credentials.signature);
}

TEST_F(TusUpload, AChunkArrivesWholeAtTheHeldOffset) {
    // 8,389,608 bytes, so the upload takes one full chunk and a rest of 1000 bytes.
    const std::uint64_t length = kChunk + 1000;
    std::string address = created(length);
    auto chunk = seeded_bytes(kChunk, 59);
    Tus tus(client, credentials);
    auto first = tus.patch(address, 0, chunk);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, kChunk);
    // patch() returns the host's new total, not the bytes just sent: these 1000 bytes give
    // 8,389,608. The offset passed in must be the one the host already holds, here the first
    // call's result.
    auto rest = tus.patch(address, kChunk, seeded_bytes(1000, 60));
    ASSERT_TRUE(rest) << rest.error().message;
    EXPECT_EQ(*rest, length);
    EXPECT_EQ(*tus.offset(address), length);

    auto patches = requests("PATCH");
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(patches[0].header("Upload-Offset"), "0");
    EXPECT_EQ(patches[0].header("Content-Type"), "application/offset+octet-stream");
    EXPECT_EQ(patches[0].body_length, kChunk);
    EXPECT_EQ(patches[1].header("Upload-Offset"), std::to_string(kChunk));

    // The fake's digest of what it holds against sha256sum of the same bytes.
    testkit::TempDir dir;
    // Both pieces are joined because the fake's digest covers the whole upload. The seed 60
    // rebuilds the same 1000 bytes that were sent as the rest.
    testkit::write_file(dir / "chunk", *chunk + *seeded_bytes(1000, 60));
    std::string sum = testkit::run_capture("sha256sum " + (dir / "chunk").string());
    auto held = fake.uploads();
    ASSERT_EQ(held.size(), 1u);
    // sha256sum prints 64 hex digits followed by the file name, so the first 64 characters are the
    // digest.
    EXPECT_EQ(held[0].sha256, sum.substr(0, 64));
    EXPECT_EQ(held[0].offset, length);
}

TEST_F(TusUpload, CredentialValuesNeverReachTheDebugOutput) {
    http::set_debug(true);
    testing::internal::CaptureStderr();
    Tus tus(client, credentials);
    auto address = tus.create(4, "video/mp4", "a.mp4");
    // The results are dropped because only the printed trace counts here. The point is to run all
    // three kinds of request, as each carries the credentials.
    if (address) {
        (void)tus.offset(*address);
        (void)tus.patch(*address, 0, std::make_shared<const std::string>("abcd"));
    }
    // Capture and debug output both end before the first ASSERT, which would otherwise return
    // early and leave them on for later tests.
    std::string err = testing::internal::GetCapturedStderr();
    http::set_debug(false);
    ASSERT_TRUE(address) << address.error().message;
    // Shows that a trace was really written. Without this, the two checks below would also pass on
    // empty output.
    EXPECT_NE(err.find("AuthorizationSignature"), std::string::npos) << "the trace shows the headers by name";
    EXPECT_EQ(err.find(credentials.signature), std::string::npos);
    EXPECT_EQ(err.find(std::to_string(credentials.expire)), std::string::npos);
}

TEST_F(TusUpload, CreationAnswersOtherThan201WithAUsableLocationFail) {
    struct Case {
        const char* name;
        std::optional<Reply> reply;  // queued for the creation; none: the module answers
        const char* location_mode;
        TusError want;
    };
    const std::string refused = "Bunny Stream refused the upload (HTTP ";
    // The rows with a Reply test the status: even 200 and 204 fail, since creation accepts 201
    // alone. The rows without one let the fake create the upload and vary just the Location
    // header, which is checked as strictly as a stored address.
    const Case cases[] = {
        {"200", Reply(200), "relative", TusError::failed(refused + "200)")},
        {"204", Reply(204), "relative", TusError::failed(refused + "204)")},
        {"412", Reply(412), "relative", TusError::failed(refused + "412)")},
        {"401", Reply(401), "relative", {TusError::Expired, {}}},
        {"403", Reply(403), "relative", {TusError::Expired, {}}},
        {"404", Reply(404), "relative", {TusError::Gone, {}}},
        {"410", Reply(410), "relative", {TusError::Gone, {}}},
        {"409", Reply(409), "relative", {TusError::Conflict, {}}},
        {"503", Reply(503), "relative", {TusError::Transient, {}}},
        {"missing", std::nullopt, "missing", TusError::failed("Bunny Stream didn't return an upload address")},
        {"unprintable", std::nullopt, "unprintable", TusError::failed("Bunny Stream didn't return an upload address")},
        {"other port", std::nullopt, "other-port", TusError::failed("Bunny Stream sent an upload address on another server")},
        {"other host", std::nullopt, "other-host", TusError::failed("Bunny Stream sent an upload address on another server")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The setting stays until it is changed, so every case sets its own.
        fake.set("location", c.location_mode);
        if (c.reply) fake.service().push("POST", "/tusupload", *c.reply);
        auto got = Tus(client, credentials).create(10, "video/mp4", "a.mp4");
        ASSERT_FALSE(got) << *got;
        EXPECT_EQ(got.error(), c.want);
    }
    fake.set("location", "absolute");
    auto absolute = Tus(client, credentials).create(10, "video/mp4", "a.mp4");
    ASSERT_TRUE(absolute) << absolute.error().message;
    // rfind with position 0 tests for a prefix. The number after "up" is left open, because
    // uploads were already created in the loop above.
    EXPECT_EQ(absolute->rfind(fake.base() + "/tusupload/up", 0), 0u);
}

TEST_F(TusUpload, ARedirectIsNeverFollowed) {
    fake.service().push("POST", "/tusupload", Reply(302, {}, {}, {{"Location", "/elsewhere"}}));
    // The target would answer with a perfectly good creation. If the redirect were followed,
    // create() would succeed and the log would hold a second request, so both checks below would
    // notice.
    fake.service().set_default("POST", "/elsewhere", Reply(201, {}, {}, {{"Location", "/tusupload/x"}}));
    auto got = Tus(client, credentials).create(10, "video/mp4", "a.mp4");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              TusError::failed("Bunny Stream redirected the upload to another address; VuskVedeve didn't follow it"));
    auto log = fake.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].path, "/tusupload");
}

TEST_F(TusUpload, PatchAnswersMapToTheirErrors) {
    std::string address = created(kChunk);
    const std::pair<int, TusError::Kind> cases[] = {
        {401, TusError::Expired}, {403, TusError::Expired}, {404, TusError::Gone},
        {410, TusError::Gone},    {409, TusError::Conflict}, {503, TusError::Transient},
        {429, TusError::Transient},
    };
    Tus tus(client, credentials);
    auto chunk = seeded_bytes(64 * 1024, 1);
    for (const auto& [status, kind] : cases) {
        SCOPED_TRACE(status);
        // Queued for one request, so each pass gets its own status and the calls after the loop
        // are answered by the fake itself.
        fake.service().push("PATCH", "/tusupload/*", Reply(status));
        auto got = tus.patch(address, 0, chunk);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, kind);
    }
    // The host's own checks: the claimed offset against the one it holds, and a forgotten upload.
    auto ahead = tus.patch(address, 5, chunk);
    ASSERT_FALSE(ahead);
    EXPECT_EQ(ahead.error().kind, TusError::Conflict);
    // A forgotten upload and one that never existed look the same to the caller: both are Gone.
    // The unknown address lies on the right origin, so it passes the client's check and the host
    // gives the answer.
    fake.forget(VideoFake::id_of(address), 410);
    auto gone = tus.offset(address);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, TusError::Gone);
    auto unknown = tus.offset(fake.base() + "/tusupload/never");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, TusError::Gone);
}

TEST_F(TusUpload, PatchGivesTheHostsOffsetUncheckedAndRefusesABadOne) {
    std::string address = created(kChunk);
    Tus tus(client, credentials);
    auto chunk = seeded_bytes(100'000, 2);

    // The host keeps only a prefix: its offset says how much.
    Reply prefix(204);
    // With the hook on, the fake still handles the request itself, so the 30,000 bytes it takes
    // really count as held. The next PATCH depends on that, as it starts at 30,000.
    prefix.use_hook = true;
    prefix.faults.prefix_only = 30'000;
    fake.service().push("PATCH", "/tusupload/*", prefix);
    auto kept = tus.patch(address, 0, chunk);
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(*kept, 30'000u);

    // The host now repeats the offset it was sent although it took the data. patch() still
    // succeeds, so a caller has to notice by itself that the returned offset didn't move.
    fake.set("offset", "stay");
    auto stays = tus.patch(address, 30'000, chunk);
    ASSERT_TRUE(stays) << stays.error().message;
    EXPECT_EQ(*stays, 30'000u);

    fake.set("offset", "overshoot");
    // Starts at 130,000, which is 30,000 plus the 100,000 bytes of the call before: the fake kept
    // them even though it reported no progress.
    auto over = tus.patch(address, 130'000, chunk);
    ASSERT_TRUE(over) << over.error().message;
    // One byte beyond the upload's length is passed on as it is. Comparing the offset with the
    // file size is left to the caller.
    EXPECT_EQ(*over, kChunk + 1);

    fake.set("offset", "text");
    for (const char* text : {"-5", "5 5", "", "abc", "18446744073709551616"}) {
        SCOPED_TRACE(text);
        fake.set("offset_text", text);
        // Asked anew in each pass, because the host may have kept the bytes of a PATCH whose
        // answer was refused. A stale offset would end in Conflict instead of the error expected
        // here.
        std::uint64_t at = *tus.offset(address);
        auto bad = tus.patch(address, at, seeded_bytes(10, 3));
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(), TusError::failed("Bunny Stream didn't report the upload offset"));
    }
}

TEST_F(TusUpload, AHangUpMidBodyIsTransient) {
    std::string address = created(kChunk);
    Reply hang(204);
    // Cuts the connection after 100,000 of the 8,388,608 bytes, so the client is still sending
    // when it breaks.
    hang.faults.hang_up_after = 100'000;
    fake.service().push("PATCH", "/tusupload/*", hang);
    auto got = Tus(client, credentials).patch(address, 0, seeded_bytes(kChunk, 4));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, TusError::Transient);
    // Once, although the creation left a connection to reuse: nothing sends it again unasked.
    EXPECT_EQ(requests("PATCH").size(), 1u);
}

TEST_F(TusUpload, AStoredAddressIsCheckedAgainOnEveryUse) {
    // The upload up1 really exists, so a refusal below is about the address and not about a
    // missing upload.
    created(100);
    Tus tus(client, credentials);
    // The first address leads to the very same port under another host name; the second keeps the
    // host and changes the port.
    for (const std::string& stored : {std::string("http://localhost:") + std::to_string(fake.service().port()) + "/tusupload/up1",
                                      std::string("http://127.0.0.1:9/tusupload/up1")}) {
        auto offset = tus.offset(stored);
        ASSERT_FALSE(offset);
        EXPECT_EQ(offset.error(), TusError::failed("Bunny Stream sent an upload address on another server"));
        auto patch = tus.patch(stored, 0, seeded_bytes(10, 5));
        ASSERT_FALSE(patch);
        EXPECT_EQ(patch.error(), TusError::failed("Bunny Stream sent an upload address on another server"));
    }
    // Nothing was sent: the address is checked before the request, so the credentials never went
    // out to it.
    EXPECT_EQ(requests("HEAD").size() + requests("PATCH").size(), 0u);

    // With the switch off, as in vusk-vedeve, the loopback endpoint itself is refused.
    platform::allow_loopback_http(false);
    auto created_off = tus.create(10, "video/mp4", "a.mp4");
    ASSERT_FALSE(created_off);
    EXPECT_EQ(created_off.error(), TusError::failed("VuskFolio sent an upload address that isn't Bunny Stream"));
    // The one POST is from created() at the top of the test; the refused creation added none.
    EXPECT_EQ(requests("POST").size(), 1u);
}

// A chunk on an uplink slower than the client's whole-request limit still arrives: the PATCH is
// bounded by its stall limit alone, while creation and offset keep the whole-request limit.
TEST_F(TusUpload, ASlowUplinkFinishesTheChunkAndAStoppedOneEndsTransient) {
    http::ClientOptions shortened = job_client_options();
    // Less than the 1000 ms delay the fake uses below, so a request bound by this limit must fail
    // and one that isn't can finish.
    shortened.request_timeout = 300ms;
    http::Client slow_client(shortened);
    Tus tus(slow_client, credentials);
    // The 1500 ms window is longer than the 1000 ms the host takes to answer, so that silence
    // doesn't count as a stall.
    const http::StallLimit stall{1024, 1500ms};
    auto address = tus.create(kChunk, "video/mp4", "a.mp4");
    ASSERT_TRUE(address) << address.error().message;

    // The host needs more than the whole-request limit for the chunk: it answers a second after
    // the last byte, within the stall window.
    Reply slow(204);
    slow.use_hook = true;
    slow.delay = 1000ms;
    fake.service().push("PATCH", "/tusupload/*", slow);
    auto chunk = seeded_bytes(kChunk, 6);
    auto started = std::chrono::steady_clock::now();
    auto done = tus.patch(*address, 0, chunk, stall);
    ASSERT_TRUE(done) << "kind " << done.error().kind << " " << done.error().message;
    // Proves that the PATCH outlasted the 300 ms limit. If the delay hadn't taken effect, the
    // success above would show nothing.
    EXPECT_GT(std::chrono::steady_clock::now() - started, shortened.request_timeout.value());
    EXPECT_EQ(*done, kChunk);
    EXPECT_EQ(fake.uploads()[0].sha256, util::sha256_hex(*chunk));

    Reply delayed(200);
    delayed.use_hook = true;
    delayed.delay = 1000ms;
    // The same delay on a HEAD exceeds the 300 ms limit, which still applies there, and so ends as
    // Transient.
    fake.service().push("HEAD", "/tusupload/*", delayed);
    auto limited = tus.offset(*address);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().kind, TusError::Transient);

    // Needs a fresh upload, because the first one is complete. It is created through the fixture's
    // client with the usual 90 s limit.
    std::string second = created(kChunk);
    Reply stopped(204);
    stopped.faults.stall_forever = true;
    fake.service().push("PATCH", "/tusupload/*", stopped);
    // The stall window is 1.5 s, so 20 s leaves ample room on a slow machine and still keeps a
    // hanging PATCH from blocking the run.
    auto ended = testkit::finishes_within(20s, [&] { return tus.patch(second, 0, chunk, stall); },
                                          [&] { fake.service().stop(); });
    ASSERT_TRUE(ended) << "a chunk the host stopped reading was still being sent after 20 s: the stall limit did not end it";
    // Two layers: `ended` tells whether the call returned in time, and what it holds is the result
    // of patch() itself.
    auto& stalled = *ended;
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind, TusError::Transient);
}

// The module as another process (the gallery fake's, say) reaches it: settings from the script,
// credentials and held uploads from its control routes.
TEST(VideoFakeProcess, ScriptSettingsGiveMatchingCredentials) {
    testkit::TempDir dir;
    json::Json script = {{"listener", "raw"},
                         {"modules", {"video"}},
                         {"settings", {{"video", {{"libraryId", "99"}, {"videoId", "vid-9"}, {"key", "k"},
                                                  {"expire", 4'000'000'000}, {"dir", (dir / "held").string()}}}}}};
    auto svc = fakes::ServiceProcess::start(script);
    http::Client c;
    auto answer = c.send(http::Request::get(svc->base_url() + "/__video/credentials"));
    ASSERT_TRUE(answer);
    auto creds = json::decode_text<Credentials>(answer->body);
    ASSERT_TRUE(creds) << creds.error();
    EXPECT_EQ(creds->endpoint, svc->base_url() + "/tusupload");
    EXPECT_EQ(creds->libraryId, "99");
    EXPECT_EQ(creds->videoId, "vid-9");
    // Beyond what a signed 32-bit number can hold, so it also shows that the expiry passes through
    // JSON without being cut.
    EXPECT_EQ(creds->expire, 4'000'000'000);
    // The signature is the SHA-256 of library id, key, expiry and video id joined without
    // separators: "99", "k", "4000000000" and "vid-9". Changing any of them or their order gives
    // another signature.
    EXPECT_EQ(creds->signature, util::sha256_hex("99k4000000000vid-9"));

    ::setenv(platform::info(platform::Remote::Video).variable, svc->base_url().c_str(), 1);
    platform::allow_loopback_http(true);
    Tus tus(c, *creds);
    auto address = tus.create(3, "video/mp4", "a.mp4");
    ASSERT_TRUE(address) << address.error().message;
    auto offset = tus.patch(*address, 0, std::make_shared<const std::string>("abc"));
    platform::allow_loopback_http(false);
    ::setenv(platform::info(platform::Remote::Video).variable, std::string(platform::kClosedPort).c_str(), 1);
    ASSERT_TRUE(offset) << offset.error().message;
    // The fake runs in another process, so its uploads can't be read from memory as in the
    // fixture's tests; the control route gives them as JSON.
    auto held = c.send(http::Request::get(svc->base_url() + "/__video/uploads"));
    ASSERT_TRUE(held);
    auto list = json::parse_strict(held->body);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["sha256"], util::sha256_hex("abc"));
}

}  // namespace
}  // namespace vedeve::tus
