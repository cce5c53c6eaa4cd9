// Self-update through the test host: its key comes from VUSK_VEDEVE_TEST_UPDATE_PUBKEY alone
// (never from the build), any text is accepted, and without a key the status is "notConfigured"
// from the start; the update commands against the TLS update-feed fake; and the install of a
// signed package into a test host started from a temporary install root, with the restart
// recorded by the host's double.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

#include "db/store.hpp"
#include "fakes/update_feed.hpp"
#include "fakes/update_package.hpp"
#include "media/kind.hpp"
#include "support/testhost.hpp"
#include "support/testkit.hpp"

using namespace vedeve;
using Env = testkit::TestHost::Env;

namespace {

// Gives the status as JSON text, so a test compares the whole answer at once and an extra field
// shows up. It uses EXPECT because ASSERT works only in functions that return nothing.
std::string status_of(const testkit::TestHost& h) {
    auto answer = h.call("update_status");
    EXPECT_TRUE(answer.ok) << answer.error;
    return json::write(answer.value);
}

TEST(UpdateHost, AKeyFromTheKnobMakesTheFirstStatusIdle) {
    // The key and the feed are declared before the host, so they are destroyed after it and the
    // host does not outlive the server it points at.
    fakes::SigningKey key;
    fakes::UpdateFeed feed;
    testkit::TestHost h(Env{{"VUSK_VEDEVE_TEST_UPDATE_PUBKEY", key.pubkey_base64().c_str()},
                            {"VUSK_VEDEVE_UPDATE_URL", feed.base().c_str()},
                            {"VUSK_VEDEVE_TEST_CA_FILE", feed.ca_file().c_str()}});
    ASSERT_TRUE(h.ready());
    EXPECT_EQ(status_of(h), R"({"state":"idle"})");
    // Nothing is checked at start.
    EXPECT_TRUE(feed.requests(fakes::kFeedPath).empty());
}

TEST(UpdateHost, AnyKeyTextIsAcceptedAtStart) {
    // A key that does not decode is the updater's to report, at its first check.
    testkit::TestHost h(Env{{"VUSK_VEDEVE_TEST_UPDATE_PUBKEY", "not a key"}});
    ASSERT_TRUE(h.ready());
    EXPECT_EQ(status_of(h), R"({"state":"idle"})");
}

TEST(UpdateHost, WithoutAKeyTheStatusIsNotConfigured) {
    // Null leaves the variable unset and "" sets it to an empty text; both must count as having no
    // key. The cast gives the two list items one type.
    for (const char* key : {static_cast<const char*>(nullptr), ""}) {
        testkit::TestHost h(Env{{"VUSK_VEDEVE_TEST_UPDATE_PUBKEY", key}});
        ASSERT_TRUE(h.ready());
        EXPECT_EQ(status_of(h), R"({"state":"notConfigured"})");
        EXPECT_TRUE(h.events().empty() || std::none_of(h.events().begin(), h.events().end(),
                                                       [](const auto& e) { return e.name == "update-status"; }));
    }
}

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;

// The same name is used for the program in the build folder, in the install root and inside the
// packages, which must agree for an update to replace it.
const std::string kProgram = "vusk-vedeve-testhost";

// For calls that should fail. If the call succeeds after all, the returned text says what it
// answered, so the comparison fails with a useful message.
std::string error_of(const testkit::TestHost& h, const std::string& command) {
    auto answer = h.call(command);
    return answer.ok ? command + " answered " + json::write(answer.value) : answer.error;
}

std::string value_of(const testkit::TestHost& h, const std::string& command) {
    auto answer = h.call(command);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.error;
    return json::write(answer.value);
}

// Keeps the payloads in order of arrival and drops other events, so tests can check them by
// position.
std::vector<std::string> update_events(const testkit::TestHost& h) {
    std::vector<std::string> out;
    for (const auto& e : h.events())
        if (e.name == "update-status") out.push_back(json::write(e.payload));
    return out;
}

// Waits until the host's last "update-status" event is `status` (events arrive on their own stream,
// a moment after the call that caused them has answered).
bool settled(const testkit::TestHost& h, const std::string& status) {
    return h.wait_for(
        [&](const std::vector<testkit::HostEvent>& events) {
            // Searches from the newest event back and decides on the first status event it meets.
            // An older event with the wanted status does not count once a newer one has followed
            // it.
            for (auto it = events.rbegin(); it != events.rend(); ++it)
                if (it->name == "update-status") return json::write(it->payload) == status;
            return false;
        },
        10s);
}

// Compared as exact text, both with answers and with event payloads.
const std::string kReady = R"({"state":"ready","version":"0.2.8"})";

// The feed, the signing key and a test host that trusts both.
struct Served {
    fakes::UpdateFeed feed;
    fakes::SigningKey key;
    // The settings that point a host at this feed. A given `pubkey` takes the place of the real
    // one, for tests where the host must hold a key that does not fit.
    Env env(const char* pubkey = nullptr) const {
        return Env{{"VUSK_VEDEVE_TEST_UPDATE_PUBKEY", pubkey ? pubkey : key.pubkey_base64().c_str()},
                   {"VUSK_VEDEVE_UPDATE_URL", base.c_str()},
                   {"VUSK_VEDEVE_TEST_CA_FILE", ca.c_str()}};
    }
    // The base64 of a signature made for `version`.
    std::string signed_for(const std::string& version) const {
        // What is signed is a placeholder text and not a package, which is enough for offers that
        // are refused before anything is downloaded.
        return fakes::base64(key.sign_bytes("x", false, fakes::signed_comment(version)));
    }
    // Offers 0.2.8 as `package`, served at `path` and signed with the key.
    void offer(const std::string& package, const std::string& path = "/p/vedeve-0.2.8.tar.gz") {
        // The package is put in place before the feed names it. The signature covers these bytes,
        // so serving other bytes at the same path later leaves the feed valid and makes only the
        // download fail.
        feed.serve_package(path, package);
        feed.serve_feed(fakes::feed_json("0.2.8", "Notes.", feed.url(path), fakes::base64(key.sign_bytes(package))));
    }
    // Built from `feed`, which is declared first and so exists by now. They are members because
    // env() hands out pointers into them, which stay valid as long as this object lives.
    std::string base = feed.base();
    std::string ca = feed.ca_file().string();
};

// The program in the package is a tiny script, easy to tell from the real test host that holds the
// old version.
std::string good_package() { return fakes::make_package(fakes::version_entries(kProgram, "#!/bin/sh\nexit 0\n")); }

// A temporary install root holding this build's test host as version 0.2.7.
struct InstallRoot {
    testkit::TempDir dir;
    // Needs `dir`, which is declared above and so built first. This is the path a test starts the
    // host from, so that the host sees itself as installed under this root.
    fs::path program = fakes::make_install_root(dir.path(), "0.2.7", kProgram,
                                                fs::canonical(fs::path(VEDEVE_BINARY_DIR) / kProgram));
    // Reads the link's own text without following it, so the result is relative, such as
    // "versions/0.2.7".
    fs::path current() const { return fs::read_symlink(dir / "current"); }
    std::vector<std::string> versions() const { return fakes::version_folders(dir.path()); }
};

// One host goes through six checks while the feed changes under it. After some of them a download
// is tried, because its refusal is how the test sees that no update is pending.
TEST(UpdateCommands, CheckAnswersEachOutcomeOfTheFeed) {
    Served s;
    testkit::TestHost h(s.env());
    ASSERT_TRUE(h.ready()) << h.first_line();
    // Nothing newer: "upToDate", and no pending update to download.
    auto up = h.call("check_for_updates");
    ASSERT_TRUE(up.ok) << up.error;
    EXPECT_EQ(up.value.at("state"), "upToDate");
    // The time differs with each run, so only its length is checked.
    EXPECT_EQ(up.value.at("checkedAt").get<std::string>().size(), 20u);
    EXPECT_EQ(error_of(h, "download_update"), "Check for updates first");

    s.offer(good_package());
    EXPECT_EQ(value_of(h, "check_for_updates"), R"({"state":"available","version":"0.2.8","notes":"Notes."})");
    // An http package address is ignored, and the update found before stays pending.
    s.feed.serve_feed(fakes::feed_json("0.2.9", std::nullopt, "http://127.0.0.1:9/p", s.signed_for("0.2.9")));
    EXPECT_EQ(value_of(h, "check_for_updates"),
              R"({"state":"failed","message":"The update feed points at a download that isn't https. It was ignored."})");
    s.feed.serve_feed("{}", 500);
    EXPECT_EQ(value_of(h, "check_for_updates"),
              R"({"state":"failed","message":"Couldn't check for updates: The update feed answered with status: 500 Internal Server Error"})");
    // The same version drops it.
    s.feed.serve_feed(fakes::feed_json(VEDEVE_VERSION, std::nullopt, s.feed.url("/p"), "c2ln"));
    EXPECT_EQ(h.call("check_for_updates").value.at("state"), "upToDate");
    EXPECT_EQ(error_of(h, "download_update"), "Check for updates first");
    // A version that is no semantic version fails and leaves none.
    s.feed.serve_feed(fakes::feed_json("../../x", std::nullopt, s.feed.url("/p"), "c2ln"));
    auto bad = h.call("check_for_updates");
    EXPECT_EQ(bad.value.at("state"), "failed");
    EXPECT_EQ(error_of(h, "download_update"), "Check for updates first");

    // Every check emitted "checking" and its result, in order.
    ASSERT_TRUE(h.wait_for(
        [](const std::vector<testkit::HostEvent>& all) {
            // Six checks with two events each make twelve. Events travel on their own stream, so
            // the test waits for the count before it looks at the order.
            return std::count_if(all.begin(), all.end(), [](const auto& e) { return e.name == "update-status"; }) >= 12;
        },
        10s));
    auto events = update_events(h);
    ASSERT_EQ(events.size(), 12u);
    // Even positions hold "checking" and odd ones the results, so index 3 below is the result of
    // the second check, the one that found 0.2.8.
    for (std::size_t i = 0; i < events.size(); i += 2) EXPECT_EQ(events[i], R"({"state":"checking"})");
    EXPECT_EQ(events[3], R"({"state":"available","version":"0.2.8","notes":"Notes."})");
}

TEST(UpdateCommands, TheEarlierUpdateStaysPendingAfterAnIgnoredAddress) {
    Served s;
    InstallRoot root;
    // The host runs from an install root here because one started from the build folder refuses to
    // download.
    testkit::TestHost h(s.env(), {}, root.program);
    ASSERT_TRUE(h.ready()) << h.first_line();
    s.offer(good_package());
    EXPECT_EQ(h.call("check_for_updates").value.at("state"), "available");
    s.feed.serve_feed(fakes::feed_json("0.2.9", std::nullopt, "http://127.0.0.1:9/p", s.signed_for("0.2.9")));
    EXPECT_EQ(h.call("check_for_updates").value.at("state"), "failed");
    // The answer names 0.2.8 and not 0.2.9: the failed check replaced the visible status but not
    // the update found before it.
    EXPECT_EQ(value_of(h, "download_update"), R"({"state":"ready","version":"0.2.8"})");
}

TEST(UpdateCommands, AKeyThatDoesNotDecodeFailsTheCheckWithTheUpdatersText) {
    Served s;
    testkit::TestHost h(s.env("not a key"));
    ASSERT_TRUE(h.ready()) << h.first_line();
    auto got = h.call("check_for_updates");
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.value.at("state"), "failed");
    // rfind with position 0 matches only at the start, so this is a prefix test; the rest of the
    // message is the decoder's own detail.
    EXPECT_EQ(got.value.at("message").get<std::string>().rfind("The updater public key is invalid: ", 0), 0u)
        << json::write(got.value);
    // The feed saw no request, so the key is decoded before anything is fetched.
    EXPECT_TRUE(s.feed.requests(fakes::kFeedPath).empty());
}

TEST(UpdateCommands, WithoutAKeyEachCommandAnswersItsOwnRefusal) {
    Served s;
    // Only the key is taken away. The feed address and its CA stay valid, so the refusals cannot
    // come from an unreachable feed.
    testkit::TestHost h(Env{{"VUSK_VEDEVE_TEST_UPDATE_PUBKEY", nullptr},
                            {"VUSK_VEDEVE_UPDATE_URL", s.base.c_str()},
                            {"VUSK_VEDEVE_TEST_CA_FILE", s.ca.c_str()}});
    ASSERT_TRUE(h.ready()) << h.first_line();
    EXPECT_EQ(value_of(h, "check_for_updates"), R"({"state":"notConfigured"})");
    EXPECT_EQ(error_of(h, "download_update"), "Check for updates first");
    EXPECT_EQ(error_of(h, "install_update"), "Download the update first");
    EXPECT_TRUE(s.feed.requests(fakes::kFeedPath).empty());
    // Without a key a check answers its status but emits no event, not even "checking".
    EXPECT_TRUE(update_events(h).empty());
}

TEST(UpdateCommands, AHeldPackageEndsChecksAndAFailedDownloadKeepsNothing) {
    Served s;
    InstallRoot root;
    testkit::TestHost h(s.env(), {}, root.program);
    ASSERT_TRUE(h.ready()) << h.first_line();
    // A package that is not the one signed: rejected, nothing held.
    const std::string package = good_package();
    s.offer(package);
    // One byte is added at the same path while the feed keeps the signature of the original, so
    // the mismatch shows only after the download.
    s.feed.serve_package("/p/vedeve-0.2.8.tar.gz", package + "x");
    EXPECT_EQ(h.call("check_for_updates").value.at("state"), "available");
    auto rejected = h.call("download_update");
    ASSERT_TRUE(rejected.ok) << rejected.error;
    EXPECT_EQ(rejected.value.at("message"),
              "The update was rejected and not kept: The update's signature doesn't match the package");
    EXPECT_EQ(error_of(h, "install_update"), "Download the update first");

    // The pending update stays: a second download, of the right bytes now, is kept.
    s.feed.serve_package("/p/vedeve-0.2.8.tar.gz", package);
    EXPECT_EQ(value_of(h, "download_update"), kReady);
    // The event may arrive after the answer. Without this wait it could come in after the count
    // below is taken and look like an event of the later calls.
    ASSERT_TRUE(settled(h, kReady));
    s.feed.service().clear_log();
    const auto emitted = update_events(h).size();
    // With a package held, a check and a download both answer "ready" at once. The log was cleared
    // above, so the empty request lists and the unchanged event count cover these two calls alone.
    EXPECT_EQ(value_of(h, "check_for_updates"), kReady);
    EXPECT_EQ(value_of(h, "download_update"), kReady);
    EXPECT_TRUE(s.feed.requests(fakes::kFeedPath).empty());
    EXPECT_TRUE(s.feed.requests("/p/vedeve-0.2.8.tar.gz").empty());
    EXPECT_EQ(update_events(h).size(), emitted);
}

TEST(UpdateInstall, ASignedPackageBecomesCurrentAndTheProgramRestartsFromCurrent) {
    Served s;
    InstallRoot root;
    testkit::TestHost h(s.env(), {}, root.program);
    ASSERT_TRUE(h.ready()) << h.first_line();
    s.offer(good_package());
    EXPECT_EQ(h.call("check_for_updates").value.at("state"), "available");
    EXPECT_EQ(value_of(h, "download_update"), R"({"state":"ready","version":"0.2.8"})");
    auto installed = h.call("install_update");
    ASSERT_TRUE(installed.ok) << installed.error;

    EXPECT_EQ(root.current(), fs::path("versions/0.2.8"));
    // The old version's folder stays beside the new one; the install moves only the "current"
    // link.
    EXPECT_EQ(root.versions(), (std::vector<std::string>{"0.2.7", "0.2.8"}));
    EXPECT_EQ(testkit::read_file(root.dir / "versions/0.2.8/bin" / kProgram), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(testkit::read_file(root.dir / "versions/0.2.8/share/vusk-vedeve/notes.txt"), "0.2.8 resources\n");
    auto c = h.client();
    auto restarts = c.Get("/__test/restarts");
    ASSERT_TRUE(restarts);
    // The recorded target goes through "current" and not through "versions/0.2.8". Only the root
    // is made canonical, as resolving the whole path would follow the link and lose that
    // difference.
    EXPECT_EQ(restarts->body, json::write(Json::array({Json{
                                  {"action", "restart"},
                                  {"target", (fs::canonical(root.dir.path()) / "current/bin" / kProgram).string()}}})));
}

TEST(UpdateInstall, HostilePackagesAreRefusedAndLeaveCurrentAlone) {
    using Kind = fakes::PackageEntry::Kind;
    // Four entries that must not be unpacked: a path that climbs out of the folder, an absolute
    // path, a link to a file outside, and a device node.
    const std::vector<fakes::PackageEntry> hostile[] = {
        {fakes::file_entry("../x", "escape")},
        {fakes::file_entry("/tmp/vedeve-update-absolute", "escape")},
        {{"bin/link", Kind::Symlink, {}, 0777, "/etc/passwd"}},
        {{"bin/null", Kind::CharDevice, {}, 0666, {}}},
    };
    for (const auto& extra : hostile) {
        // The bad entry is added after a complete set of good ones, so the package is refused for
        // that entry and not for something it lacks.
        auto entries = fakes::version_entries(kProgram, "#!/bin/sh\n");
        entries.insert(entries.end(), extra.begin(), extra.end());
        Served s;
        InstallRoot root;
        testkit::TestHost h(s.env(), {}, root.program);
        ASSERT_TRUE(h.ready()) << h.first_line();
        s.offer(fakes::make_package(entries));
        EXPECT_EQ(h.call("check_for_updates").value.at("state"), "available");
        // The package is signed with the right key, so the download accepts it. The refusal below
        // therefore comes from the install looking at the entries.
        EXPECT_EQ(value_of(h, "download_update"), kReady);
        ASSERT_TRUE(settled(h, kReady));
        const auto emitted = update_events(h).size();
        auto refused = error_of(h, "install_update");
        // The closing quote after the name is left out of the compared prefix, and the reason that
        // follows is printed only on a mismatch.
        EXPECT_EQ(refused.rfind("The update couldn't be installed: The update package's entry \"" + extra[0].name, 0), 0u)
            << refused;
        EXPECT_EQ(root.current(), fs::path("versions/0.2.7"));
        // No folder for 0.2.8 is left behind, not even a partly filled one. The package itself
        // stays held, which is why the status below is still "ready".
        EXPECT_EQ(root.versions(), std::vector<std::string>{"0.2.7"});
        EXPECT_EQ(value_of(h, "update_status"), R"({"state":"ready","version":"0.2.8"})");
        EXPECT_EQ(update_events(h).size(), emitted);
        EXPECT_EQ(h.client().Get("/__test/restarts")->body, "[]");
    }
    EXPECT_FALSE(fs::exists("/tmp/vedeve-update-absolute"));
}

TEST(UpdateInstall, AHostFromTheBuildTreeDownloadsNothingAndSaysWhy) {
    Served s;
    testkit::TestHost h(s.env());
    ASSERT_TRUE(h.ready()) << h.first_line();
    s.offer(good_package());
    EXPECT_EQ(h.call("check_for_updates").value.at("state"), "available");
    // The message shows where the running program really is, so links are resolved here as well.
    // The space after the path in the prefix makes sure that the name ends there.
    const std::string path = fs::canonical(fs::path(VEDEVE_BINARY_DIR) / kProgram).string();
    auto refused = h.call("download_update");
    // The command itself succeeds and carries the refusal as a status message, unlike
    // install_update below, which answers with an error.
    ASSERT_TRUE(refused.ok) << refused.error;
    EXPECT_EQ(refused.value.at("message").get<std::string>().rfind(
                  "The update was rejected and not kept: This copy of VuskVedeve at " + path + " ", 0),
              0u)
        << json::write(refused.value);
    // The place the program runs from is judged before the download, so the package is not
    // requested at all.
    EXPECT_TRUE(s.feed.requests("/p/vedeve-0.2.8.tar.gz").empty());
    EXPECT_EQ(error_of(h, "install_update"), "Download the update first");
}

TEST(UpdateInstall, WhileADownloadStallsTheStatusAndACheckAnswerAtOnce) {
    Served s;
    InstallRoot root;
    testkit::TestHost h(s.env(), {}, root.program);
    ASSERT_TRUE(h.ready()) << h.first_line();
    const std::string package = good_package();
    s.offer(package);
    // The package stops for 3 s after its first bytes, then ends.
    fakes::Faults stall;
    stall.stall_after = 100;
    stall.stall = 3000ms;
    s.feed.serve_package("/p/vedeve-0.2.8.tar.gz", package, stall);
    EXPECT_EQ(h.call("check_for_updates").value.at("state"), "available");
    s.feed.service().clear_log();

    // The call answers only when the download is over, so it runs on its own thread while this one
    // asks the other commands.
    auto downloading = std::async(std::launch::async, [&] { return h.call("download_update"); });
    ASSERT_TRUE(h.wait_for(
        [](const std::vector<testkit::HostEvent>& events) {
            // Waits for the "downloading" event so that the questions below fall into the download
            // and not before it.
            return std::any_of(events.begin(), events.end(), [](const auto& e) {
                return e.name == "update-status" && e.payload.at("state") == "downloading";
            });
        },
        10s));
    for (const char* command : {"update_status", "check_for_updates"}) {
        const auto asked = std::chrono::steady_clock::now();
        auto answer = h.call(command);
        const auto took = std::chrono::steady_clock::now() - asked;
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(answer.value.at("state"), "downloading") << command;
        // The limit is well below the 3 s pause: a command that waited for the download would take
        // longer than this and fail.
        EXPECT_LT(took, 1s) << command;
    }
    auto done = downloading.get();
    ASSERT_TRUE(done.ok) << done.error;
    EXPECT_EQ(json::write(done.value), kReady);
    // The log was cleared after the first check, so this shows that the check made during the
    // download did not ask the feed.
    EXPECT_TRUE(s.feed.requests(fakes::kFeedPath).empty());
}

// A stopped job of a few photos, resumed slowly by the host's copy-rate cap.
void store_job(const fs::path& dir) {
    db::NewJob job;
    job.id = "c0ffee00c0ffee00c0ffee00c0ffee00";
    job.source = (dir / "card").string();
    job.source_label = "EOS_DIGITAL";
    job.folder_name = "Wedding";
    job.job_name = "Wedding";
    job.preview_long_edge = 2048;
    job.preview_quality = 85;
    job.destinations = {(dir / "drive-a").string()};
    fs::create_directories(dir / "drive-a");
    std::vector<db::NewFile> files;
    // Twenty files of 1000 bytes make 20000 bytes, ten times the copy rate of 2000 that the test
    // sets, so the job cannot finish at once. The stored size must equal the bytes written below.
    for (int i = 0; i < 20; ++i) {
        db::NewFile f;
        f.rel_path = "DCIM/IMG_" + std::to_string(1000 + i) + ".JPG";
        f.size = 1000;
        f.kind = media::classify(f.rel_path);
        testkit::write_file(dir / "card" / f.rel_path, std::string(1000, 'a'));
        files.push_back(f);
    }
    fs::create_directories(testkit::TestHost::data_dir(dir));
    auto store = db::Store::open((testkit::TestHost::data_dir(dir) / "vedeve.db").string());
    ASSERT_TRUE(store) << store.error().display();
    ASSERT_TRUE((*store)->create_job(job, files));
    // The job is left as stopped, so that the test can bring it to life through resume_job.
    ASSERT_TRUE((*store)->set_job_status(job.id, "stopped"));
}

TEST(UpdateInstall, WhileAJobRunsTheJobMessageComesFirstEvenWithoutAPackage) {
    testkit::TempDir base;
    store_job(base.path());
    Served s;
    auto env = s.env();
    env["VUSK_VEDEVE_TEST_COPY_RATE"] = "2000";
    testkit::TestHost h(env, base.path());
    ASSERT_TRUE(h.ready()) << h.first_line();
    auto resumed = h.call("resume_job", Json{{"jobId", "c0ffee00c0ffee00c0ffee00c0ffee00"}});
    ASSERT_TRUE(resumed.ok) << resumed.error;
    // Paused, the job's runner stays alive for as long as the test needs.
    ASSERT_TRUE(h.call("pause_job", Json{{"jobId", "c0ffee00c0ffee00c0ffee00c0ffee00"}}).ok);
    // No package was downloaded, so without a job this call would answer "Download the update
    // first". Getting the job's message shows that running jobs are looked at first.
    EXPECT_EQ(error_of(h, "install_update"),
              "A job is still running. Restart to update when it finishes, or stop it first: it resumes where it "
              "left off.");
}

}  // namespace

namespace {

TEST(AutomaticUpdates, TheHostChecksAndDownloadsOnItsOwnUnlessTurnedOff) {
    // Scaled by 1000: the first cycle comes after 20 ms, the next ones every 0.6 s.
    for (bool off : {false, true}) {
        testkit::TempDir base;
        if (off) {
            // The setting has to be in the database before the host starts, as the first cycle
            // comes too soon to turn it off through a call. The folder is made first because the
            // database file is created inside it.
            fs::create_directories(testkit::TestHost::data_dir(base.path()));
            auto store = db::Store::open((testkit::TestHost::data_dir(base.path()) / "vedeve.db").string());
            ASSERT_TRUE(store) << store.error().display();
            ASSERT_TRUE((*store)->set_setting("auto_update", std::string("off")));
        }
        Served s;
        InstallRoot root;
        // The offer is in place before the host starts, since the first check follows within
        // milliseconds.
        s.offer(good_package());
        auto env = s.env();
        env["VUSK_VEDEVE_TEST_TIME_SCALE"] = "1000";
        testkit::TestHost h(env, base.path(), root.program);
        ASSERT_TRUE(h.ready()) << h.first_line();
        if (!off) {
            EXPECT_TRUE(settled(h, kReady));
            // One request each, although cycles go on every 0.6 s: once a package is held, later
            // cycles have nothing to ask.
            EXPECT_EQ(s.feed.requests(fakes::kFeedPath).size(), 1u);
            EXPECT_EQ(s.feed.requests("/p/vedeve-0.2.8.tar.gz").size(), 1u);
        } else {
            // Long enough for three cycles, at about 20, 620 and 1220 ms, so a host that ignored
            // the setting would have reached the feed by then.
            std::this_thread::sleep_for(1500ms);
            EXPECT_TRUE(s.feed.requests(fakes::kFeedPath).empty());
            EXPECT_EQ(value_of(h, "update_status"), R"({"state":"idle"})");
        }
        // Never installed.
        EXPECT_EQ(h.client().Get("/__test/restarts")->body, "[]");
    }
}

}  // namespace
