// The updater plugin against the TLS update-feed fake: the check reads the feed (versions by
// precedence, the platform entry, the strict reader, https only) and the signed version of the
// offer, and the download streams the package into a file with its progress and verifies its
// real minisign signature after the last chunk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>

#include "fakes/update_feed.hpp"
#include "feed_suite.hpp"
#include "updater/plugin.hpp"
#include "support/testkit.hpp"
#include "support/waits.hpp"
#include "util/http.hpp"

#include <unistd.h>

using namespace vedeve;
using namespace vedeve::updater;

namespace {

// These tests drive the plugin directly, without the update state, its statuses or its events. The
// helpers serve something on the shared feed fake and call the updater; what a check returns is a
// plain `Update` that a test can alter before passing it on.
class Plugin : public testkit::FeedSuite {
protected:
    // Builds a new updater for every call. Nothing is carried over from a check to a download
    // except the `Update` itself, so that value must hold all a download needs.
    static Updater updater(Transport transport = {}) {
        auto u = Updater::build(feed_->feed_url(), key_->pubkey_base64(), transport);
        EXPECT_TRUE(u) << u.error();
        return std::move(*u);
    }
    // The outcome has three forms: an error, success without an update when nothing is newer, and
    // success with the offer.
    static Result<std::optional<Update>, std::string> check_feed(const std::string& text) {
        feed_->serve_feed(text);
        return updater().check();
    }
    // The base64 of a signature made for `version`.
    static std::string signed_for(const std::string& version) {
        // The signed bytes are just "x", because a check judges the signature file and the version
        // it names, not the package, which isn't fetched yet.
        return fakes::base64(key_->sign_bytes("x", false, fakes::signed_comment(version)));
    }
    static std::string contents(const package::File& file) {
        std::string out(file.size(), '\0');
        EXPECT_EQ(::pread(file.fd(), out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
        return out;
    }
    // An update for a package served at `path`, signed as `signature` says.
    static Update offered(const std::string& path, const std::string& signature_file) {
        // `signature_file` must be made by the suite's key and name 0.2.8, or the check here
        // refuses the offer. The package itself is served by the caller, and may be left out to
        // test a missing one.
        feed_->serve_feed(fakes::feed_json("0.2.8", std::nullopt, feed_->url(path), fakes::base64(signature_file)));
        auto checked = updater().check();
        EXPECT_TRUE(checked && *checked) << (checked ? "no update" : checked.error());
        return **checked;
    }

    testkit::TempDir dir_;  // where downloads go
};

// The download address is under `.invalid`, a reserved name that doesn't resolve. The check
// succeeds regardless, since it parses the address without contacting it.
TEST_F(Plugin, ANewerVersionIsOfferedWithItsNotesAndAddress) {
    const auto signature = signed_for("0.2.8");
    auto got = check_feed(fakes::feed_json("0.2.8", "Faster card offload.", "https://dl.example.invalid/v.tar.gz", signature));
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(*got);
    EXPECT_EQ((*got)->version, "0.2.8");
    EXPECT_EQ((*got)->notes, "Faster card offload.");
    EXPECT_EQ((*got)->url.href(), "https://dl.example.invalid/v.tar.gz");
    EXPECT_EQ((*got)->signature, signature);
    // The feed entry has no size, and that must come out as no value rather than as 0.
    EXPECT_FALSE((*got)->size);

    got = check_feed(fakes::feed_json("0.2.8", std::nullopt, "https://dl.example.invalid/v.tar.gz", signature));
    ASSERT_TRUE(got && *got);
    EXPECT_FALSE((*got)->notes);

    // The request: the client's user agent, over TLS.
    auto requests = feed_->requests(fakes::kFeedPath);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().header("user-agent"), std::string(http::kUserAgent));
}

TEST_F(Plugin, VersionsAreComparedByPrecedenceWithTheRunningOne) {
    // The table below is true only against 0.2.7. A new program version stops the test here, where
    // the cause is plain, instead of in some of the cases.
    ASSERT_EQ(std::string(VEDEVE_VERSION), "0.2.7");
    // 0.2.10 is newer because parts are compared as numbers, 10 against 7, where a comparison of
    // text would put it first. 0.2.7-rc.1 comes before 0.2.7, and build data as in 0.2.7+build.5
    // doesn't count. 0.3.0-beta.1 is a pre-release too, but its 3 against 2 decides earlier.
    const std::pair<const char*, bool> cases[] = {
        {"0.2.7", false},      {"0.2.6", false},  {"0.2.7-rc.1", false}, {"0.2.7+build.5", false},
        {"0.2.10", true},      {"0.2.8", true},   {"0.3.0-beta.1", true}, {"1.0.0", true},
    };
    for (const auto& [version, newer] : cases) {
        // Signed for the same version that is offered, so the newer ones aren't refused over their
        // signature.
        auto got = check_feed(fakes::feed_json(version, std::nullopt, "https://dl.example.invalid/p", signed_for(version)));
        ASSERT_TRUE(got) << version << ": " << got.error();
        EXPECT_EQ(got->has_value(), newer) << version;
    }
    // Nothing newer needs no entry for this platform.
    auto none = check_feed(R"({"version":"0.2.7","platforms":{}})");
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
}

TEST_F(Plugin, AFaultyFeedFailsWithItsReason) {
    // The key depends on the machine the test is built for, so the expected texts are put together
    // from it and just the "linux-" part is fixed.
    const std::string platform = platform_key();
    EXPECT_EQ(platform.rfind("linux-", 0), 0u);
    // Expected texts are prefixes of the error. The reader is strict where an answer could be read
    // in two ways: a repeated `version` is an error rather than the last one winning, and text
    // after the closing brace is refused. Versions such as "0.2.8/.." fail as versions, before
    // they could serve as a folder name.
    const std::pair<std::string, std::string> cases[] = {
        {fakes::feed_json("../../x", std::nullopt, "https://dl.example.invalid/p", "c2ln"),
         "The update feed's version \"../../x\" is not a semantic version: expected MAJOR.MINOR.PATCH"},
        {fakes::feed_json("0.2.8/..", std::nullopt, "https://dl.example.invalid/p", "c2ln"),
         "The update feed's version \"0.2.8/..\" is not a semantic version: expected MAJOR.MINOR.PATCH"},
        {fakes::feed_json("0.2.8", std::nullopt, "https://dl.example.invalid/p", "c2ln", "windows-x86_64"),
         "The update feed has no package for " + platform},
        {R"({"version":"0.2.8","version":"0.2.9","platforms":{}})",
         "The update feed can't be read: duplicate field `version`"},
        {fakes::feed_json("0.2.8", std::nullopt, "https://dl.example.invalid/p", "c2ln") + " x",
         "The update feed can't be read: trailing characters"},
        {R"({"notes":"x","platforms":{}})", "The update feed can't be read: missing field `version`"},
        {R"({"version":"0.2.8"})", "The update feed can't be read: missing field `platforms`"},
        {R"({"version":8,"platforms":{}})", "The update feed can't be read: invalid type"},
        {R"({"version":"0.2.8","platforms":{")" + platform + R"(":{"url":"https://x.invalid/p"}}})",
         "The update feed's entry for " + platform + " can't be read: missing field `signature`"},
        {R"({"version":"0.2.8","platforms":{")" + platform + R"(":{"url":"not a url","signature":"c2ln"}}})",
         "The update feed's download address is invalid: "},
    };
    for (const auto& [text, error] : cases) {
        auto got = check_feed(text);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error().rfind(error, 0), 0u) << text << "\n  got: " << got.error();
    }
}

// The other side of the strict reader: keys it doesn't know are passed over, at the top as well as
// in the platform entry, and a null note means the same as none. The known `size` between them is
// still read.
TEST_F(Plugin, UnknownKeysAndANullNoteAreAccepted) {
    auto got = check_feed(R"({"version":"0.2.8","notes":null,"channel":"beta","platforms":{")" + platform_key() +
                          R"(":{"url":"https://dl.example.invalid/p","signature":")" + signed_for("0.2.8") +
                          R"(","size":3,"arch":"x"},"other":1}})");
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(*got);
    EXPECT_FALSE((*got)->notes);
    EXPECT_EQ((*got)->size, 3u);
}

// The key is decoded when the updater is built, so an updater with an unusable key doesn't come
// into being and no request is made.
TEST_F(Plugin, AKeyThatDoesNotDecodeFailsTheBuildWithTheUpdatersOwnText) {
    for (const char* key : {"", "not a key", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"}) {
        auto u = Updater::build(feed_->feed_url(), key);
        ASSERT_FALSE(u) << key;
        EXPECT_EQ(u.error().rfind("The updater public key is invalid: ", 0), 0u) << u.error();
    }
    EXPECT_TRUE(feed_->requests(fakes::kFeedPath).empty());
}

TEST_F(Plugin, PlainHttpIsRefusedBeforeAnyByteIsRead) {
    // A second fake that speaks plain http. Its log at the end is the proof: it stays empty if
    // none of the four ways to http led to a request.
    auto plain = fakes::FakeService::start();
    fakes::install_update_feed(*plain);
    // A feed address with http.
    auto u = Updater::build(plain->base_url() + fakes::kFeedPath, key_->pubkey_base64());
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error(), "The update feed address must use https");
    // A redirect of the feed to http.
    feed_->service().push("GET", fakes::kFeedPath,
                          fakes::Reply(302, {}, {}, {{"Location", plain->base_url() + fakes::kFeedPath}}));
    auto got = updater().check();
    ASSERT_FALSE(got);
    // A redirect of the package to http.
    const auto data = fakes::package_bytes(1000);
    feed_->serve_package("/p/redirected", data);
    auto update = offered("/p/redirected", key_->sign_bytes(data));
    feed_->service().push("GET", "/p/redirected",
                          fakes::Reply(302, {}, {}, {{"Location", plain->base_url() + "/p/redirected"}}));
    auto bytes = updater().download(update, {}, dir_.path());
    ASSERT_FALSE(bytes);
    // A download address with http.
    Update http_update = update;
    http_update.url = *util::Url::parse(plain->base_url() + "/p/redirected");
    bytes = updater().download(http_update, {}, dir_.path());
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "The update's download address must use https");
    EXPECT_TRUE(plain->log().empty());
}

// The body `{}` would be a reading error of its own; the status is looked at first, so that is
// what the error names.
TEST_F(Plugin, AFeedAnswerOutsideSuccessFailsWithItsStatus) {
    feed_->serve_feed("{}", 503);
    auto got = updater().check();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "The update feed answered with status: 503 Service Unavailable");
}

TEST_F(Plugin, PrehashedAndLegacySignedPackagesDownloadWhole) {
    const auto data = fakes::package_bytes(700'000);
    for (bool legacy : {false, true}) {
        const std::string path = legacy ? "/p/legacy.tar.gz" : "/p/prehashed.tar.gz";
        feed_->serve_package(path, data);
        auto update = offered(path, key_->sign_bytes(data, legacy));
        auto bytes = updater().download(update, {}, dir_.path());
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_TRUE(contents(**bytes) == data);
        // The held file can be checked again after it was downloaded and read, with the same
        // result, so a later step needn't rely on the first verification.
        auto again = updater().verify(update, **bytes);
        EXPECT_TRUE(again) << again.error();
    }
}

TEST_F(Plugin, ARejectedPackageNamesTheFailedCheck) {
    const auto data = fakes::package_bytes(300'000);
    const auto signature = key_->sign_bytes(data);
    std::string flipped = data;
    // One bit changes and the length stays. The offer itself is accepted, as its signature file is
    // intact; the fault shows once all the bytes have arrived.
    flipped[12345] ^= 0x01;
    feed_->serve_package("/p/rejected", flipped);
    auto update = offered("/p/rejected", signature);
    auto bytes = updater().download(update, {}, dir_.path());
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "The update's signature doesn't match the package");
}

TEST_F(Plugin, AnOfferMustBeSignedByTheKeyForItsOwnNewerVersion) {
    const auto data = fakes::package_bytes(1000);
    std::string edited = key_->sign_bytes(data);
    edited.replace(edited.find("timestamp:0"), 11, "timestamp:9");
    // Builds an offer by hand, without the feed, so `signed_for` can be called directly on
    // versions that a check would have dropped earlier as not newer.
    auto update_for = [](const std::string& version, const std::string& signature) {
        Update u;
        u.version = version;
        u.url = *util::Url::parse("https://dl.example.invalid/p");
        u.signature = fakes::base64(signature);
        return u;
    };
    // A `version:` with nothing after it counts as no version. Naming 0.2.8 twice is refused
    // although both agree. 0.2.8+b has the same precedence as 0.2.8 but isn't the same version
    // text, so it doesn't match the offer. The last two match their offer exactly and fail against
    // the running 0.2.7: one is older, the other equal.
    const std::pair<Update, std::string> cases[] = {
        {update_for("0.2.8", other_->sign_bytes(data)), "The update was signed with another key ("},
        {update_for("0.2.8", edited), "The update's trusted comment doesn't match its global signature"},
        {update_for("0.2.8", "not a signature"), "The update's signature file is malformed: "},
        {update_for("0.2.8", key_->sign_bytes(data, false, "timestamp:0\tfile:x")),
         "The update signature does not specify the version it was signed for"},
        {update_for("0.2.8", key_->sign_bytes(data, false, "timestamp:0 version:")),
         "The update signature does not specify the version it was signed for"},
        {update_for("0.2.9", key_->sign_bytes(data, false, fakes::signed_comment("0.2.5"))),
         "The update signature was made for version 0.2.5, not for the version 0.2.9 the feed offers"},
        {update_for("0.2.8", key_->sign_bytes(data, false, "version:0.2.8\tversion:0.2.8")),
         "The update signature names more than one version"},
        {update_for("0.2.8", key_->sign_bytes(data, false, "version:0.2.8+b")),
         "The update signature was made for version 0.2.8+b, not for the version 0.2.8 the feed offers"},
        // Never one that is not newer than the running program, even when signed so.
        {update_for("0.2.6", key_->sign_bytes(data, false, fakes::signed_comment("0.2.6"))),
         "The update signature was made for version 0.2.6, which is not newer than this one"},
        {update_for("0.2.7", key_->sign_bytes(data, false, fakes::signed_comment("0.2.7"))),
         "The update signature was made for version 0.2.7, which is not newer than this one"},
    };
    for (const auto& [update, error] : cases) {
        auto got = updater().signed_for(update);
        ASSERT_FALSE(got) << error;
        EXPECT_EQ(got.error().rfind(error, 0), 0u) << got.error();
    }
    // The version may stand anywhere in the trusted comment, set off by tabs or spaces, and other
    // words around it are ignored, even the stray "b" that the space in "file:a b" splits off.
    for (const char* comment : {"version:0.2.8", "timestamp:1\tfile:a b\tversion:0.2.8", "version:0.2.8 prehashed"}) {
        auto got = updater().signed_for(update_for("0.2.8", key_->sign_bytes(data, false, comment)));
        EXPECT_TRUE(got) << comment << ": " << got.error();
    }
    // Offered by the feed, a refused signature fails the check itself.
    feed_->serve_feed(fakes::feed_json("0.2.9", std::nullopt, "https://dl.example.invalid/p",
                                       fakes::base64(key_->sign_bytes(data, false, fakes::signed_comment("0.2.5")))));
    auto checked = updater().check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "The update signature was made for version 0.2.5, not for the version 0.2.9 the feed offers");
}

TEST_F(Plugin, AnAnswerOutsideSuccessFailsWithItsStatusAndReason) {
    const auto data = fakes::package_bytes(1000);
    // Nothing is served at this path. The check still gives an offer, so the missing package comes
    // to light in the download.
    auto update = offered("/p/missing", key_->sign_bytes(data));
    auto bytes = updater().download(update, {}, dir_.path());
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "Download request failed with status: 404 Not Found");

    // The body is the correctly signed package, yet status 418 alone makes the download fail.
    feed_->serve_package("/p/teapot", data, {}, 418);
    update = offered("/p/teapot", key_->sign_bytes(data));
    bytes = updater().download(update, {}, dir_.path());
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "Download request failed with status: 418 I'm a teapot");
}

// The callback gets the size of the chunk just received, not a running total, so the sizes must
// add up to the package's 400,000 bytes. The total is the announced length, or no value when the
// server sends none.
TEST_F(Plugin, ProgressGetsEveryChunkWithTheAnnouncedTotalOrNone) {
    const auto data = fakes::package_bytes(400'000);
    const auto signature = key_->sign_bytes(data);
    for (bool sized : {true, false}) {
        fakes::Faults slow;
        slow.slow_write = 4'000'000;  // in small chunks over about 0.1 s
        slow.unsized = !sized;
        const std::string path = sized ? "/p/sized" : "/p/unsized";
        feed_->serve_package(path, data, slow);
        auto update = offered(path, signature);
        std::vector<std::uint64_t> chunks;
        std::vector<std::optional<std::uint64_t>> totals;
        auto bytes = updater().download(update, [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
            chunks.push_back(chunk);
            totals.push_back(total);
        }, dir_.path());
        ASSERT_TRUE(bytes) << bytes.error();
        // Several calls are needed to show that progress comes during the transfer and not once at
        // its end.
        EXPECT_GT(chunks.size(), 2u);
        EXPECT_EQ(std::accumulate(chunks.begin(), chunks.end(), std::uint64_t{0}), data.size());
        const std::optional<std::uint64_t> announced = sized ? std::optional<std::uint64_t>(data.size()) : std::nullopt;
        // The total must be the same in each call, the first included, since it is known from the
        // answer's headers or not at all.
        for (const auto& t : totals) EXPECT_EQ(t, announced) << (sized ? "sized" : "unsized");
        auto logged = feed_->requests(path);
        // A download is one request: no earlier one to ask for the length.
        ASSERT_EQ(logged.size(), 1u);
    }
}

TEST_F(Plugin, AStalledDownloadEndsWithAnError) {
    const auto data = fakes::package_bytes(200'000);
    fakes::Faults stall;
    stall.stall_after = 50'000;
    stall.stall_forever = true;
    feed_->serve_package("/p/stalled", data, stall);
    auto update = offered("/p/stalled", key_->sign_bytes(data));
    // The short limit goes to the updater that downloads; the check in `offered` ran with the
    // default transport.
    Transport quick;
    // One byte per second over a whole second: a window shorter than a second would ask for no byte.
    quick.stall = http::StallLimit{1, http::Millis(1000)};
    // Atomic because the download may run on another thread than the one that reads the sum at the
    // end.
    std::atomic<std::uint64_t> received = 0;
    // Bounds the wait from outside, in case the stall limit doesn't work. Stopping the service
    // then cuts the connection, so the waiting call can return and the test fails with its message
    // instead of hanging.
    auto ended = testkit::finishes_within(
        std::chrono::seconds(20),
        [&] { return updater(quick).download(update, [&](std::uint64_t chunk, auto) { received += chunk; }, dir_.path()); },
        [&] { feed_->service().stop(); });
    ASSERT_TRUE(ended) << "a package that stopped arriving was still awaited after 20 s: the stall limit did not end it";
    auto& bytes = *ended;
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().find("too slow"), std::string::npos) << bytes.error();
    // The fake goes silent after 50,000 bytes, so progress can't have counted more than that.
    EXPECT_LE(received, 50'000u);
}

}  // namespace
