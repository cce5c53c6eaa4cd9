// Check, download and install of the update state against the TLS update-feed fake with real
// minisign signatures: the statuses and events of each step, the fixed failure texts, what a
// failed step keeps, the rate of progress reports under an injected clock, the signed version
// that must match the offer and the package, the bounds on a download (feed size, announced
// length, the cap, a stall) with the status and checks answering at once meanwhile, and an
// install refused for lack of room on a small tmpfs.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "fakes/app_fakes.hpp"
#include "fakes/update_feed.hpp"
#include "fakes/update_package.hpp"
#include "feed_suite.hpp"
#include "support/child_test.hpp"
#include "updater/updates.hpp"

using namespace vedeve;
using namespace vedeve::updater;
using namespace std::chrono_literals;

namespace {

// Each test gets its own install root on disk, with `current` pointing at version 0.2.7, and its
// own app doubles. The feed fake and the keys come from the suite and are reached from static
// helpers too. The emitter keeps the events of the whole test, across several update states, so
// tests that look at a later step note the count before it.
class Operations : public testkit::FeedSuite {
protected:
    void SetUp() override {
        FeedSuite::SetUp();
        // By default the feed offers the running version, so a check finds nothing newer unless
        // the test serves another feed. An entry that isn't newer gives UpToDate without its
        // signature being judged.
        feed_->serve_feed(fakes::feed_json(VEDEVE_VERSION, std::nullopt, feed_->url("/p/none"), "c2ln"));
    }

    // An update state whose downloads and installs go to `root` (this test's own install root
    // unless given).
    std::shared_ptr<Updates> updates(std::string pubkey = {}, std::filesystem::path root = {}) {
        // An empty `pubkey` stands for the suite's own key, the one `sign_bytes` of `key_` signs
        // for.
        auto u = std::make_shared<Updates>(Config{feed_->feed_url(), pubkey.empty() ? key_->pubkey_base64() : pubkey});
        if (root.empty()) root = root_.path();
        // The test program doesn't live in an install root, so the lookup of the running program
        // is replaced. The root is captured by value because the state outlives this call.
        // `canonical` follows the `current` link at the time of the lookup and throws when the
        // path doesn't exist, so the root must be laid out before a download or install asks for
        // it.
        u->locate = [root]() -> Result<InstallRoot, std::string> {
            return install_root_of(std::filesystem::canonical(root / "current" / "bin" / "vusk-vedeve"));
        };
        return u;
    }
    // The bytes of a held package.
    static std::string contents(const package::File& file) {
        // `pread` reads from offset 0 and leaves the descriptor's own position alone, so looking
        // at a held package doesn't disturb a later read of it. A short read fails the
        // expectation.
        std::string out(file.size(), '\0');
        EXPECT_EQ(::pread(file.fd(), out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
        return out;
    }
    // This is the text stored in the link, not the resolved path, which is why tests compare it
    // with the relative `versions/0.2.7`.
    std::filesystem::path current() const { return std::filesystem::read_symlink(root_ / "current"); }
    // Offers 0.2.8 at `path`, serving `bytes` there signed by `signature`.
    static void offer(const std::string& path, const std::string& bytes, const std::string& signature,
                      fakes::Faults faults = {}) {
        // `signature` is the plain minisign text; the feed carries it in base64, so it is encoded
        // here. The offered version is fixed at 0.2.8, so the signature's trusted comment must
        // name 0.2.8 for a check to accept the offer.
        feed_->serve_package(path, bytes, faults);
        feed_->serve_feed(fakes::feed_json("0.2.8", "Faster offload.", feed_->url(path), fakes::base64(signature)));
    }
    // Gives the payloads of all events since the test began, in order, as JSON text. Nothing is
    // cleared between calls.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& e : t_.emitter->events()) {
            EXPECT_EQ(e.name, "update-status");
            out.push_back(json::write(e.payload));
        }
        return out;
    }
    // Statuses are compared as the JSON that goes out with the events, which covers the field
    // names and makes a mismatch readable.
    static std::string text(const UpdateStatus& s) { return json::write(to_json(s)); }

    // Must stay declared before `program_`: members are initialised in order of declaration, and
    // `program_` builds the install root inside this directory.
    testkit::TempDir root_;
    std::filesystem::path program_ = fakes::make_install_root(root_.path(), "0.2.7", "vusk-vedeve");
    testkit::TestApp t_;
};

// Both checks run on one state. The first stores 0.2.8 as pending; the second finds the running
// version in the feed and must clear it, which shows in the download that then has nothing to
// fetch.
TEST_F(Operations, ACheckFindsANewerVersionOrNothingAndDropsThePendingUpdateThen) {
    auto u = updates();
    offer("/p/a", "x", key_->sign_bytes("x"));
    EXPECT_EQ(text(u->check(t_.app)), R"({"state":"available","version":"0.2.8","notes":"Faster offload."})");
    EXPECT_EQ(events(), (std::vector<std::string>{R"({"state":"checking"})",
                                                  R"({"state":"available","version":"0.2.8","notes":"Faster offload."})"}));
    EXPECT_TRUE(u->inner()->last_check);

    feed_->serve_feed(fakes::feed_json(VEDEVE_VERSION, std::nullopt, feed_->url("/p/a"), "c2ln"));
    auto same = u->check(t_.app);
    ASSERT_TRUE(std::holds_alternative<state::UpToDate>(same)) << text(same);
    EXPECT_EQ(std::get<state::UpToDate>(same).checked_at.size(), 20u);
    EXPECT_EQ(u->status(), same);
    // A download with nothing pending is an error result, not a Failed status: no step was begun,
    // so the status stays as it was and no event goes out.
    const auto before = t_.emitter->events().size();
    auto download = u->download(t_.app);
    ASSERT_FALSE(download);
    EXPECT_EQ(download.error().display(), "Check for updates first");
    EXPECT_EQ(t_.emitter->events().size(), before);
}

// A failed check changes the status but not the pending update. Every case therefore starts with a
// good offer of 0.2.8, then serves a feed that fails, and looks for 0.2.8 in the state afterwards.
TEST_F(Operations, AFailedCheckSaysWhyAndKeepsAnEarlierPendingUpdate) {
    auto u = updates();
    const std::string plain = "http://127.0.0.1:9/p/a";
    struct Case {
        std::string feed;
        int status;
        std::string message;
    };
    // The first case is signed by the right key for the very version it offers, 0.2.9, so the http
    // address is its one fault. Its text stands alone, while the other two carry the prefix
    // "Couldn't check for updates: ".
    const Case cases[] = {
        {fakes::feed_json("0.2.9", std::nullopt, plain, fakes::base64(key_->sign_bytes("x", false, fakes::signed_comment("0.2.9")))), 200,
         "The update feed points at a download that isn't https. It was ignored."},
        {"{}", 500, "Couldn't check for updates: The update feed answered with status: 500 Internal Server Error"},
        {fakes::feed_json("../../x", std::nullopt, feed_->url("/p/b"), "c2ln"), 200,
         "Couldn't check for updates: The update feed's version \"../../x\" is not a semantic version: expected "
         "MAJOR.MINOR.PATCH"},
    };
    // One state goes through all cases, so from the second round on the good check also starts
    // from a Failed status. The offer is served again each time because the faulty feed replaced
    // it.
    for (const auto& c : cases) {
        offer("/p/a", "x", key_->sign_bytes("x"));
        ASSERT_TRUE(std::holds_alternative<state::Available>(u->check(t_.app)));
        feed_->serve_feed(c.feed, c.status);
        EXPECT_EQ(text(u->check(t_.app)), text(state::Failed{c.message}));
        EXPECT_EQ(text(u->status()), text(state::Failed{c.message}));
        // The update of the earlier check is still the one a download fetches.
        auto inner = u->inner();
        ASSERT_TRUE(inner->update) << c.message;
        // In the first case the faulty feed named 0.2.9, so finding 0.2.8 with its own address
        // shows that nothing of the refused entry was taken over.
        EXPECT_EQ(inner->update->version, "0.2.8");
        EXPECT_EQ(inner->update->url.href(), feed_->url("/p/a"));
    }
    // With no earlier update, a feed version that is no semantic version leaves none.
    auto fresh = updates();
    feed_->serve_feed(fakes::feed_json("../../x", std::nullopt, feed_->url("/p/b"), "c2ln"));
    EXPECT_TRUE(std::holds_alternative<state::Failed>(fresh->check(t_.app)));
    EXPECT_FALSE(fresh->inner()->update);
}

TEST_F(Operations, AddressAndKeyFaultsFailBeforeAnyRequest) {
    // The third configuration has the feed's real address and only a bad key. It is the one that
    // could reach the fake, so the empty request log below shows that the key is judged before the
    // feed is asked.
    const std::pair<Config, std::string> cases[] = {
        {Config{"not a url", key_->pubkey_base64()}, "Update address is invalid: "},
        {Config{"http://127.0.0.1:9/vedeve/latest.json", key_->pubkey_base64()}, "The update address must use https"},
        {Config{feed_->feed_url(), "not a key"}, "The updater public key is invalid: "},
    };
    for (const auto& [config, message] : cases) {
        Updates u(config);
        auto got = u.check(t_.app);
        ASSERT_TRUE(std::holds_alternative<state::Failed>(got)) << message;
        // `rfind(message, 0)` can match at position 0 only, so a result of 0 means "starts with".
        // What follows the prefix is the detail of the particular parse error.
        EXPECT_EQ(std::get<state::Failed>(got).message.rfind(message, 0), 0u) << text(got);
    }
    EXPECT_TRUE(feed_->requests(fakes::kFeedPath).empty());

    // Without a configuration: nothing asked, nothing stored, nothing emitted.
    Updates bare(std::nullopt);
    // A missing configuration is a status of its own and not a failure, so the settings can tell
    // the two apart.
    EXPECT_EQ(bare.check(t_.app), UpdateStatus(state::NotConfigured{}));
    EXPECT_FALSE(bare.inner()->last_check);
    EXPECT_EQ(t_.emitter->events().size(), 6u);  // checking and failed, for each case
}

// Once a package is held, the state has nothing left to ask: `check` and `download` both answer
// Ready from memory. The test shows it by clearing the request log after the download and finding
// it still empty at the end.
TEST_F(Operations, BothSignatureKindsGiveReadyAndAHeldPackageEndsChecksAndDownloads) {
    const auto data = fakes::package_bytes(200'000);
    // False signs the prehashed form, true the legacy one. A fresh state per round is needed,
    // since the package held by the first would end the second round's check early.
    for (bool legacy : {false, true}) {
        auto u = updates();
        offer("/p/signed", data, key_->sign_bytes(data, legacy));
        ASSERT_TRUE(std::holds_alternative<state::Available>(u->check(t_.app)));
        auto got = u->download(t_.app);
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_EQ(text(*got), R"({"state":"ready","version":"0.2.8"})");
        {
            // The handle from `inner()` lives only in this block, so it is gone before the state
            // is used again.
            auto inner = u->inner();
            ASSERT_TRUE(inner->package);
            EXPECT_TRUE(contents(*inner->package) == data);
        }
        // Held: no request, no event, and the time of the last check stays.
        feed_->service().clear_log();
        const auto emitted = t_.emitter->events().size();
        // The time is taken after the download, and the check that answers from the held package
        // must not move it: a check that asked nothing doesn't count as one.
        const auto last = u->inner()->last_check;
        EXPECT_EQ(text(u->check(t_.app)), R"({"state":"ready","version":"0.2.8"})");
        auto again = u->download(t_.app);
        ASSERT_TRUE(again);
        EXPECT_EQ(text(*again), R"({"state":"ready","version":"0.2.8"})");
        EXPECT_EQ(u->inner()->last_check, last);
        EXPECT_EQ(t_.emitter->events().size(), emitted);
        EXPECT_TRUE(feed_->service().log().empty());
    }
}

// A bad signature is found from the feed alone, before the package is fetched. The path serves the
// genuine bytes, yet no request for it may appear, and since each case has a fresh state no update
// may be pending afterwards.
TEST_F(Operations, ASignatureThatIsNotTheKeysOrNamesAnotherVersionEndsTheCheck) {
    const auto data = fakes::package_bytes(100'000);
    const auto signature = key_->sign_bytes(data);
    std::string edited = signature;
    // Both texts are 11 characters long, so only one digit of the trusted comment changes. The
    // package signature still fits; the global signature, which covers the trusted comment, no
    // longer does.
    edited.replace(edited.find("timestamp:0"), 11, "timestamp:1");
    // The global signature is the last line: one of its characters changed.
    std::string damaged = signature;
    // The text ends with a newline at `size() - 2 + 1`. Searching backwards from `size() - 2`
    // skips it and finds the newline that ends the line before, so one past that is the start of
    // the last line.
    const auto last_line = damaged.rfind('\n', damaged.size() - 2) + 1;
    // Switching between 'A' and 'B' makes sure the character really changes whatever it was, and
    // keeps it a valid base64 character.
    damaged[last_line + 5] = damaged[last_line + 5] == 'A' ? 'B' : 'A';
    const std::string no_version = key_->sign_bytes(data, false, "timestamp:0\tfile:vusk-vedeve-0.2.8.tar.gz");
    const std::string kRequire =
        "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
        "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.";
    struct Case {
        const char* what;
        std::string signature;
        std::string offered;  // the feed's version
        std::string reason;
    };
    // Reasons are matched as prefixes. The rollback case is signed properly by the right key; it
    // fails solely because its trusted comment says 0.2.5 while the feed offers 0.2.9.
    const Case cases[] = {
        {"other key", other_->sign_bytes(data), "0.2.8", "The update was signed with another key ("},
        {"edited", edited, "0.2.8", "The update's trusted comment doesn't match its global signature"},
        {"damaged", damaged, "0.2.8", "The update's"},
        {"no version", no_version, "0.2.8", kRequire},
        // An old release's package offered as a new one.
        {"rollback", key_->sign_bytes(data, false, "timestamp:0\tfile:vusk-vedeve-0.2.5.tar.gz\tversion:0.2.5"), "0.2.9",
         "The update signature was made for version 0.2.5, not for the version 0.2.9 the feed offers"},
        {"two versions", key_->sign_bytes(data, false, "version:0.2.8 version:0.2.9"), "0.2.8",
         "The update signature names more than one version"},
    };
    for (const auto& c : cases) {
        auto u = updates();
        feed_->serve_package("/p/bad", data);
        feed_->serve_feed(fakes::feed_json(c.offered, std::nullopt, feed_->url("/p/bad"), fakes::base64(c.signature)));
        auto got = u->check(t_.app);
        ASSERT_TRUE(std::holds_alternative<state::Failed>(got)) << c.what << ": " << text(got);
        const auto& message = std::get<state::Failed>(got).message;
        EXPECT_EQ(message.rfind("Couldn't check for updates: " + c.reason, 0), 0u) << c.what << ": " << message;
        EXPECT_FALSE(u->inner()->update) << c.what;
        auto download = u->download(t_.app);
        ASSERT_FALSE(download) << c.what;
        EXPECT_EQ(download.error().display(), "Check for updates first");
    }
    EXPECT_TRUE(feed_->requests("/p/bad").empty());
    EXPECT_EQ(current(), std::filesystem::path("versions/0.2.7"));
}

// Here the offer is accepted and the download fails. The package must be dropped while the pending
// update stays, so that the user can try the download again without a new check.
TEST_F(Operations, ARejectedDownloadIsNotKeptAndThePendingUpdateStays) {
    const auto data = fakes::package_bytes(100'000);
    const auto signature = key_->sign_bytes(data);
    std::string flipped = data;
    // Flips one bit and keeps the length, so no size rule can notice it and the signature over the
    // bytes has to.
    flipped[777] ^= 0x20;
    struct Case {
        const char* what;
        std::string served;
        fakes::Faults faults;
        std::optional<std::uint64_t> feed_size;
        std::string path;
        std::string reason;
    };
    // Without an announced length the client can't refuse up front and has to count the bytes as
    // they arrive.
    fakes::Faults unsized;
    unsized.unsized = true;
    // The package has 100,000 bytes. A feed size of 60,000 is exceeded in two ways: while
    // streaming when no length is announced, and by the announcement when there is one. A feed
    // size of 100,001 leaves the body one byte short. The last case claims 2^30 + 1 =
    // 1,073,741,825 bytes, one past the 1 GiB cap, and is refused for that claim although the body
    // is small. In "missing", the package is served at another path than the feed names.
    const Case cases[] = {
        {"flipped", flipped, {}, std::nullopt, "/p/bad", "The update's signature doesn't match the package"},
        {"missing", data, {}, std::nullopt, "/p/gone", "Download request failed with status: 404 Not Found"},
        {"past the feed's size", data, unsized, 60'000, "/p/bad", "The update is larger than its feed entry says (60000 bytes)"},
        {"announced past the feed's size", data, {}, 60'000, "/p/bad",
         "The update's server announces 100000 bytes, more than its feed entry says (60000 bytes)"},
        {"short of the feed's size", data, {}, 100'001, "/p/bad",
         "The update ended after 100000 bytes, short of the 100001 bytes its feed entry says"},
        {"feed's size past the cap", data, {}, (std::uint64_t{1} << 30) + 1, "/p/bad",
         "The update is 1073741825 bytes, more than an update may be (1 GiB)"},
    };
    for (const auto& c : cases) {
        auto u = updates();
        feed_->serve_package("/p/bad", c.served, c.faults);
        feed_->serve_feed(fakes::feed_json("0.2.8", std::nullopt, feed_->url(c.path), fakes::base64(signature), {}, c.feed_size));
        ASSERT_TRUE(std::holds_alternative<state::Available>(u->check(t_.app))) << c.what;
        auto got = u->download(t_.app);
        // A download that was begun and failed gives a value holding the Failed status; an error
        // result is for a call that couldn't begin, such as the install below.
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(text(*got), text(state::Failed{"The update was rejected and not kept: " + c.reason})) << c.what;
        EXPECT_FALSE(u->inner()->package) << c.what;
        EXPECT_TRUE(u->inner()->update) << c.what;
        auto install = u->install(t_.app);
        ASSERT_FALSE(install);
        EXPECT_EQ(install.error().display(), "Download the update first");
    }
    // Nothing stays in the install root, and the running version is untouched.
    EXPECT_EQ(fakes::version_folders(root_.path()), std::vector<std::string>{"0.2.7"});
    std::vector<std::string> top;
    for (const auto& e : std::filesystem::directory_iterator(root_.path())) top.push_back(e.path().filename().string());
    EXPECT_EQ(top.size(), 2u);  // "versions" and "current"
    EXPECT_EQ(current(), std::filesystem::path("versions/0.2.7"));
    EXPECT_TRUE(t_.doubles.restarter->log().entries().empty());
}

// The resident size of this process, in bytes.
std::uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(Operations, AHugeBodyWithoutALengthStopsAtTheCapWithoutFillingMemory) {
    // 2 GiB without a length, from a sparse file; the cap is made small so the test moves 64 MiB.
    const auto body = root_ / "huge.bin";
    {
        // Creates the empty file; the block closes it before it is resized.
        std::ofstream out(body, std::ios::binary);
    }
    std::filesystem::resize_file(body, std::uint64_t{2} << 30);
    // The signature belongs to other bytes than the body. That doesn't matter to the check, which
    // judges the signed version, and the download is cut off at the cap before the package could
    // be verified.
    const auto data = fakes::package_bytes(1000);
    fakes::Faults unsized;
    unsized.unsized = true;
    feed_->serve_package_file("/p/huge", body, unsized);
    feed_->serve_feed(fakes::feed_json("0.2.8", std::nullopt, feed_->url("/p/huge"), fakes::base64(key_->sign_bytes(data))));
    auto u = updates();
    // 64 << 20 is 67,108,864 bytes, which the failure text gives as 64 MiB. The body is 32 times
    // as large, so reaching the end of it can't be what stops the transfer.
    u->transport.max_package = std::uint64_t{64} << 20;
    ASSERT_TRUE(std::holds_alternative<state::Available>(u->check(t_.app)));

    std::uint64_t peak = resident_bytes();
    u->clock = [&] {
        // Called once per chunk: the resident size is sampled all along the transfer.
        peak = std::max(peak, resident_bytes());
        return util::Clock::now();
    };
    auto got = u->download(t_.app);
    ASSERT_TRUE(got);
    EXPECT_EQ(text(*got), text(state::Failed{"The update was rejected and not kept: The update is larger than an update may "
                                              "be (64 MiB)"}));
    // The bound is on the whole process and not on the growth. A body kept in memory would add up
    // to 64 MiB on top of what the program needs anyway.
    EXPECT_LT(peak, std::uint64_t{100} << 20) << "resident " << (peak >> 20) << " MiB";
    EXPECT_FALSE(u->inner()->package);
    EXPECT_EQ(current(), std::filesystem::path("versions/0.2.7"));
}

// The fake sends 50,000 of 200,000 bytes and then goes silent, so the download stays in progress
// until the stall limit ends it. That span is used to call the state from a second thread.
TEST_F(Operations, AStalledDownloadEndsWithTheStallTextWhileStatusAndChecksAnswerAtOnce) {
    const auto data = fakes::package_bytes(200'000);
    fakes::Faults stall;
    stall.stall_after = 50'000;
    stall.stall_forever = true;
    offer("/p/stalled", data, key_->sign_bytes(data), stall);
    auto u = updates();
    // One byte per second over a whole second: a window shorter than a second would ask for none.
    u->transport.stall = http::StallLimit{1, http::Millis(1000)};
    ASSERT_TRUE(std::holds_alternative<state::Available>(u->check(t_.app)));
    // The feed request of the first check is wiped here, so the empty feed log further down speaks
    // for the check made during the download.
    feed_->service().clear_log();

    // `launch::async` is needed: with the default policy the call might be put off until `get()`,
    // and the loop below would wait in vain. The future is declared after `u`, so on an early
    // return its destructor waits for the download before this reference to the state goes.
    auto downloading = std::async(std::launch::async, [&] { return u->download(t_.app); });
    // With a deadline, a download that doesn't start fails the assertion below instead of hanging
    // the test.
    const auto deadline = util::Clock::now() + 30s;
    while (!std::holds_alternative<state::Downloading>(u->status()) && util::Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(std::holds_alternative<state::Downloading>(u->status()));
    // Both limits below count from this one reading, so the check, the status and the second
    // download together must take under a second. A call that waited for the transfer would be
    // held up by the stall window of a whole second.
    const auto asked = util::Clock::now();
    auto during = u->check(t_.app);
    EXPECT_TRUE(std::holds_alternative<state::Downloading>(during)) << text(during);
    EXPECT_TRUE(std::holds_alternative<state::Downloading>(u->status()));
    EXPECT_LT(util::Clock::now() - asked, 1s);
    // A second download answers at once too, without a second request.
    auto again = u->download(t_.app);
    ASSERT_TRUE(again);
    EXPECT_TRUE(std::holds_alternative<state::Downloading>(*again)) << text(*again);
    EXPECT_LT(util::Clock::now() - asked, 1s);

    auto got = downloading.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(text(*got), text(state::Failed{"The update was rejected and not kept: Operation too slow. Less than 1 "
                                              "bytes/sec transferred the last 1000 milliseconds"}));
    EXPECT_TRUE(feed_->requests(fakes::kFeedPath).empty());
    // One request for two calls of `download`: the second joined in with the status and fetched
    // nothing.
    EXPECT_EQ(feed_->requests("/p/stalled").size(), 1u);
    // The pending update stays: the next check asks the feed again.
    EXPECT_TRUE(std::holds_alternative<state::Available>(u->check(t_.app)));
}

// Reports are limited by the state's clock, so the test plays a script of times in place of the
// real one and knows exactly which chunks may report.
TEST_F(Operations, ProgressIsReportedStrictlyAfter250msAndAClockGoingBackCountsAsNoTime) {
    const auto data = fakes::package_bytes(400'000);
    fakes::Faults slow;
    slow.slow_write = 4'000'000;  // many chunks
    slow.unsized = true;
    offer("/p/slow", data, key_->sign_bytes(data), slow);
    auto u = updates();
    ASSERT_TRUE(std::holds_alternative<state::Available>(u->check(t_.app)));

    // The download's start, then one reading per chunk.
    const std::vector<int> script = {0, 100, 250, 251, 100, 501, 502};
    // The clock's copy and the test share this one counter, so the number of readings can be
    // looked at after the download.
    auto calls = std::make_shared<std::atomic<std::size_t>>(0);
    const auto base = util::Clock::now();
    u->clock = [=] {
        std::size_t n = (*calls)++;
        // Past the end of the script the last time is repeated. Time then stands still at 502, so
        // further chunks, however many, give no report.
        return base + std::chrono::milliseconds(script[std::min(n, script.size() - 1)]);
    };
    const auto first = t_.emitter->events().size();
    auto got = u->download(t_.app);
    ASSERT_TRUE(got) << got.error().display();
    // With fewer than seven readings the script wouldn't have been played to its end, and the
    // number of events would prove nothing.
    ASSERT_GE(calls->load(), script.size()) << "too few chunks";
    auto all = events();
    std::vector<std::string> seen(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
    // The start, two progress reports and the end. The start and the end aren't subject to the
    // time limit.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], R"({"state":"downloading","version":"0.2.8","downloaded":0,"total":null})");
    // At 251 ms (strictly more than 250 after the start) and at 502 ms (501 is only 250 after 251).
    auto first_report = json::Json::parse(seen[1]);
    auto second_report = json::Json::parse(seen[2]);
    EXPECT_EQ(first_report.at("state"), "downloading");
    EXPECT_TRUE(first_report.at("total").is_null());
    // Chunk sizes vary from run to run, so the counts are just compared with each other:
    // `downloaded` is a running total and must grow.
    EXPECT_LT(first_report.at("downloaded").get<std::uint64_t>(), second_report.at("downloaded").get<std::uint64_t>());
    EXPECT_EQ(seen[3], R"({"state":"ready","version":"0.2.8"})");
}

TEST_F(Operations, ACheckDuringADownloadAnswersAtOnceAndOneAfterItFindsThePackage) {
    const auto data = fakes::package_bytes(300'000);
    fakes::Faults slow;
    slow.slow_write = 1'000'000;  // about 0.3 s
    offer("/p/queued", data, key_->sign_bytes(data), slow);
    auto u = updates();
    ASSERT_TRUE(std::holds_alternative<state::Available>(u->check(t_.app)));
    feed_->service().clear_log();

    // 300,000 bytes at 1,000,000 per second keep the download going for about 0.3 s, long enough
    // for a loop that looks every millisecond to see it.
    std::thread downloading([&] { (void)u->download(t_.app); });
    while (!std::holds_alternative<state::Downloading>(u->status())) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(std::holds_alternative<state::Downloading>(u->check(t_.app)));
    downloading.join();
    // After the join the package is held, so this check answers Ready from the state. The feed log
    // must still be empty, as neither check asked.
    EXPECT_EQ(text(u->check(t_.app)), R"({"state":"ready","version":"0.2.8"})");
    EXPECT_TRUE(feed_->requests(fakes::kFeedPath).empty());
}

TEST_F(Operations, ACopyOutsideAnInstallRootDownloadsNothing) {
    const auto data = fakes::package_bytes(1000);
    offer("/p/install", data, key_->sign_bytes(data));
    auto u = updates();
    // This test program runs from the build tree, which is no install root.
    u->locate = running_install_root;
    ASSERT_TRUE(std::holds_alternative<state::Available>(u->check(t_.app)));
    auto got = u->download(t_.app);
    ASSERT_TRUE(got);
    ASSERT_TRUE(std::holds_alternative<state::Failed>(*got));
    EXPECT_EQ(std::get<state::Failed>(*got).message.rfind(
                  "The update was rejected and not kept: This copy of VuskVedeve at ", 0),
              0u)
        << text(*got);
    EXPECT_TRUE(feed_->requests("/p/install").empty());
}

// The signature and the feed agree on 0.2.8, so the check and the download pass. The version
// inside the package is first compared at the install, which must refuse it without using up the
// held package.
TEST_F(Operations, APackageOfAnotherVersionIsNotInstalledAndStaysReadyToTryAgain) {
    // Signed for 0.2.8, but the version folder inside says 0.2.6.
    const auto data = fakes::make_package(fakes::version_entries("vusk-vedeve", "#!/bin/sh\n", "0.2.6"));
    offer("/p/install", data, key_->sign_bytes(data));
    auto u = updates();
    ASSERT_TRUE(std::holds_alternative<state::Available>(u->check(t_.app)));
    ASSERT_TRUE(u->download(t_.app));
    const auto emitted = t_.emitter->events().size();
    // The second attempt shows that the first left the state as it was: the same error again,
    // still Ready, the package still held.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto got = u->install(t_.app);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().display(), "The update couldn't be installed: The update package is version \"0.2.6\", not "
                                         "the version 0.2.8 it was signed for");
        EXPECT_EQ(text(u->status()), R"({"state":"ready","version":"0.2.8"})");
        EXPECT_TRUE(u->inner()->package);
    }
    // A refused install is told by its error result alone; no status event goes out for it.
    EXPECT_EQ(t_.emitter->events().size(), emitted);
    EXPECT_EQ(current(), std::filesystem::path("versions/0.2.7"));
    EXPECT_EQ(fakes::version_folders(root_.path()), std::vector<std::string>{"0.2.7"});
    EXPECT_TRUE(t_.doubles.restarter->log().entries().empty());
}

// The new version is unpacked beside the old one, `current` is switched to it, and one restart is
// asked for. The folder of 0.2.7 stays in place.
TEST_F(Operations, AGoodPackageIsInstalledAndTheProgramRestartsFromCurrent) {
    const auto data = fakes::make_package(fakes::version_entries("vusk-vedeve", "#!/bin/sh\necho 0.2.8\n"));
    offer("/p/install", data, key_->sign_bytes(data));
    auto u = updates();
    ASSERT_TRUE(std::holds_alternative<state::Available>(u->check(t_.app)));
    ASSERT_TRUE(u->download(t_.app));
    auto got = u->install(t_.app);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(current(), std::filesystem::path("versions/0.2.8"));
    EXPECT_EQ(fakes::version_folders(root_.path()), (std::vector<std::string>{"0.2.7", "0.2.8"}));
    ASSERT_EQ(t_.doubles.restarter->log().entries().size(), 1u);
}

// The install root on a 4 MB tmpfs: a package that unpacks to 8 MB of zeros (a few kB packed)
// downloads there, and its install is refused before anything is written. The body runs in a
// private mount namespace, where it may mount the tmpfs.
TEST_F(Operations, AnInstallWithoutRoomIsRefusedBeforeWriting) {
    // In the parent this runs the test again in a child and returns with its outcome; everything
    // below happens in the child alone, so the mount isn't seen outside.
    if (!testkit::in_child()) return testkit::run_in_child(testkit::ChildPlace::MountNamespace);
    testkit::TempDir mount_point;
    ASSERT_EQ(::mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
    const auto root = mount_point / "root";
    // Must come after the mount, which would otherwise hide the new root beneath it.
    fakes::make_install_root(root, "0.2.7", "vusk-vedeve");
    auto entries = fakes::version_entries("vusk-vedeve", "#!/bin/sh\n");
    // 8,000,000 bytes can't fit into a file system of 4 MiB (4,194,304 bytes). Being all zeros
    // they pack to far less, so the download still fits and the refusal has to come from the
    // install.
    entries.push_back(fakes::file_entry("share/vusk-vedeve/model.bin", std::string(8'000'000, '\0')));
    const auto data = fakes::make_package(entries);
    ASSERT_LT(data.size(), 1'000'000u);
    offer("/p/room", data, key_->sign_bytes(data));
    auto u = updates({}, root);
    ASSERT_TRUE(std::holds_alternative<state::Available>(u->check(t_.app)));
    auto downloaded = u->download(t_.app);
    ASSERT_TRUE(downloaded);
    ASSERT_EQ(text(*downloaded), R"({"state":"ready","version":"0.2.8"})");
    auto got = u->install(t_.app);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display().rfind("The update couldn't be installed: There isn't enough free space to install "
                                          "the update: it needs ", 0),
              0u)
        << got.error().display();
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), std::filesystem::path("versions/0.2.7"));
    EXPECT_EQ(fakes::version_folders(root), std::vector<std::string>{"0.2.7"});
    EXPECT_EQ(text(u->status()), R"({"state":"ready","version":"0.2.8"})");
    // The held package is a file in this install root, so the state is let go before the file
    // system is detached.
    u.reset();
    ::umount2(mount_point.path().c_str(), MNT_DETACH);
}

}  // namespace
