// The hand-off commands through the real test host over HTTP: the cull default in the host's
// store, "set_cull_state"'s strict state, and "send_to_lightroom" on a culled job written into
// the store before start, with its photos on a temporary working drive and its request placed
// below the host's own home folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "db/store.hpp"
#include "handoff/lightroom.hpp"
#include "handoff_test_support.hpp"
#include "pipeline/paths.hpp"
#include "support/cull_rows.hpp"
#include "support/testhost.hpp"

namespace vedeve::handofftest {
namespace {

namespace fs = std::filesystem;
using json::Json;
using media::Kind;
using ::testing::ElementsAre;

// Asks the store file from a separate process while the host has it open, waiting up to 2000 ms
// for a lock. The query stands in double quotes for the shell, so it must use single quotes for
// its own texts. The output keeps the newline after each row, which is why the checks expect
// "off\n".
std::string sqlite(const testkit::TestHost& host, const std::string& query) {
    return testkit::run_capture("sqlite3 -cmd '.timeout 2000' " + host.store_file().string() + " \"" + query + "\"");
}

// A finished culled job "job" in the store below `base`: two keepers and a reject on the working
// drive, where the copy put them. Answers the drive.
fs::path culled_job(const fs::path& base) {
    const auto drive = base / "work/drive";
    const auto data = testkit::TestHost::data_dir(base);
    fs::create_directories(data);
    // The test opens the store itself, in the data folder that a host started on the same base
    // will use. The handle is local and is dropped on return, before the host starts.
    auto store = db::Store::open((data / "vedeve.db").string());
    // Throws because the fatal gtest assertions work only in functions that return void.
    if (!store) throw std::runtime_error(store.error().display());
    testkit::CullJob job("job");
    job.destinations({drive.string()});
    job.photo("DCIM/IMG_0001.CR3").kind(Kind::Raw).override_state("keeper");
    job.photo("DCIM/IMG_0002.JPG").kind(Kind::Jpeg).override_state("keeper");
    job.photo("DCIM/IMG_0003.JPG").kind(Kind::Jpeg).override_state("reject");
    job.write(**store);
    // A job that is still running is refused by the hand-off, so the rows have to be finished by
    // hand.
    if (!(*store)->lock()->execute_batch("UPDATE jobs SET status = 'complete'; UPDATE copies SET status = 'verified';"))
        throw std::runtime_error("couldn't finish the job");
    const auto row = *(*store)->job("job");
    // An empty place gives the path a photo has before any sort. Each file holds its own relative
    // path as its bytes.
    for (auto [rel, kind] : {std::pair{"DCIM/IMG_0001.CR3", Kind::Raw}, std::pair{"DCIM/IMG_0002.JPG", Kind::Jpeg},
                             std::pair{"DCIM/IMG_0003.JPG", Kind::Jpeg}})
        testkit::write_file(*pipeline::placed_path(drive.string(), row, rel, kind, std::nullopt), rel);
    return drive;
}

fs::path pending_below(const testkit::TestHost& host) {
    return handoff::request_folder(host.dir() / "home") / "pending";
}

TEST(HandoffCommandsOverHttp, TheCullDefaultAndTheStandInsAreGone) {
    testkit::TestHost host;
    ASSERT_TRUE(host.ready());
    for (const char* name : {"cull_default", "set_cull_default", "send_to_lightroom", "copy_selects"}) {
        // One set of arguments serves all four commands. Success isn't asked for, since the job
        // doesn't exist; only the placeholder answer is ruled out.
        const auto a = host.call(name, Json{{"jobId", "no-such-job"}, {"enabled", false}});
        EXPECT_NE(a.error, "This isn't available in this build yet.") << name;
    }
    for (const char* name : {"send_to_lightroom", "copy_selects"}) {
        const auto a = host.call(name, Json{{"jobId", "no-such-job"}});
        ASSERT_FALSE(a.ok) << name;
        EXPECT_EQ(a.error, "Query returned no rows") << name;
    }

    // Every write stores a row, and only the exact word "on" is on.
    ASSERT_TRUE(host.call("set_cull_default", Json{{"enabled", false}}).ok);
    EXPECT_EQ(sqlite(host, "SELECT value FROM settings WHERE key = 'cull_default'"), "off\n");
    EXPECT_EQ(host.call("cull_default").value, Json(false));
    const auto on = host.call("set_cull_default", Json{{"enabled", true}});
    ASSERT_TRUE(on.ok) << on.error;
    EXPECT_EQ(on.value, Json(nullptr));
    EXPECT_EQ(sqlite(host, "SELECT value FROM settings WHERE key = 'cull_default'"), "on\n");
    EXPECT_EQ(host.call("cull_default").value, Json(true));
    for (const char* stored : {"On", "on "}) {
        // The row is changed behind the running host, so the next answer has to come from the
        // store and not from a value kept in memory.
        sqlite(host, std::string("UPDATE settings SET value = '") + stored + "' WHERE key = 'cull_default'");
        const auto a = host.call("cull_default");
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.value, Json(false)) << stored;
    }

    // This host's store has no job called "job". The complaint about the state therefore shows
    // that the arguments are checked before the job is looked up.
    const auto maybe = host.call("set_cull_state", Json{{"jobId", "job"}, {"fileId", 0}, {"state", "maybe"}});
    ASSERT_FALSE(maybe.ok);
    EXPECT_EQ(maybe.error,
              "invalid args `state` for command `set_cull_state`: unknown variant `maybe`, expected one of `keeper`, "
              "`look`, `similar`, `reject`");
}

TEST(HandoffCommandsOverHttp, ACullDefaultWithNoRowIsOff) {
    testkit::TestHost host;
    ASSERT_TRUE(host.ready());
    // Makes sure that the false below comes from a missing row and not from one stored when the
    // store was created.
    EXPECT_EQ(sqlite(host, "SELECT COUNT(*) FROM settings WHERE key = 'cull_default'"), "0\n");
    const auto a = host.call("cull_default");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, Json(false));
}

TEST(SendToLightroomOverHttp, PlacesTheRequestBelowTheHomeFolderAndMarksTheJobSent) {
    testkit::TempDir base;
    // Has to come before the host is started, because the host finds the job in its store at
    // start.
    const auto drive = culled_job(base.path());
    testkit::TestHost host({}, base.path());
    ASSERT_TRUE(host.ready());
    const auto a = host.call("send_to_lightroom", Json{{"jobId", "job"}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value["state"], "sent");
    const auto sent_at = a.value["sentAt"].get<std::string>();
    EXPECT_EQ(sqlite(host, "SELECT handoff_at FROM jobs WHERE id = 'job'"), sent_at + "\n");

    const auto pending = pending_below(host);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(pending)) names.push_back(e.path().filename().string());
    EXPECT_THAT(names, ElementsAre("job.json"));
    const auto text = testkit::read_file(pending / "job.json");
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    const auto request = json::parse_strict(text);
    ASSERT_TRUE(request) << text;
    std::vector<std::string> keys;
    // The complete list of keys is compared, so a key added to the request or dropped from it
    // fails here.
    for (const auto& [k, v] : request->items()) keys.push_back(k);
    EXPECT_THAT(keys, ElementsAre("createdAt", "jobId", "jobName", "others", "selects", "smartPreviews", "version"));
    EXPECT_EQ((*request)["jobId"], "job");
    EXPECT_EQ((*request)["selects"], (drive / "Cull job/Selects").string());
    EXPECT_EQ((*request)["others"], (drive / "Cull job/Others").string());
    EXPECT_EQ((*request)["smartPreviews"], true);
    EXPECT_EQ((*request)["version"], 1);
    // Times written from the year down to the second compare as text in time order. The request is
    // made before the job is marked, so the two may be equal but createdAt is never the later one.
    EXPECT_LE((*request)["createdAt"].get<std::string>(), sent_at);

    // The sort keeps the DCIM subfolder below Selects and Others. The raw photo also gets an .xmp
    // file with the same stem beside it.
    EXPECT_TRUE(fs::exists(drive / "Cull job/Selects/DCIM/IMG_0001.CR3"));
    EXPECT_TRUE(fs::exists(drive / "Cull job/Selects/DCIM/IMG_0001.xmp"));
    EXPECT_TRUE(fs::exists(drive / "Cull job/Selects/DCIM/IMG_0002.JPG"));
    EXPECT_TRUE(fs::exists(drive / "Cull job/Others/DCIM/IMG_0003.JPG"));

    // Sent once: the sort runs again, and the request stays as it was.
    const auto again = host.call("send_to_lightroom", Json{{"jobId", "job"}});
    ASSERT_FALSE(again.ok);
    // The wording is spelled out rather than taken from the constant, so a changed message fails
    // here.
    EXPECT_EQ(again.error, "These photos were already sent to Lightroom.");
    EXPECT_EQ(testkit::read_file(pending / "job.json"), text);
}

TEST(SendToLightroomOverHttp, WithoutAHomeFolderNothingIsSortedOrWritten) {
    testkit::TempDir base;
    const auto drive = culled_job(base.path());
    // The null value starts the host without HOME in its environment, whatever the test program
    // itself has.
    testkit::TestHost host({{"HOME", nullptr}}, base.path());
    ASSERT_TRUE(host.ready());
    const auto a = host.call("send_to_lightroom", Json{{"jobId", "job"}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error, "This computer didn't say where the home folder is.");
    // The photo is still where the copy put it, so the missing home folder is noticed before the
    // sort moves anything.
    EXPECT_TRUE(fs::exists(drive / "Cull job/DCIM/IMG_0002.JPG"));
    EXPECT_FALSE(fs::exists(drive / "Cull job/Selects"));
    EXPECT_FALSE(fs::exists(base / "home/Library"));
    // sqlite3 prints a NULL as an empty line; IFNULL turns it into a visible "-".
    EXPECT_EQ(sqlite(host, "SELECT IFNULL(handoff_at, '-') FROM jobs WHERE id = 'job'"), "-\n");
}

// A double click: both calls reach the host at once, one hands the job over and the other finds
// it sent; one whole request is in place.
TEST(SendToLightroomOverHttp, TwoCallsAtOnceSendTheJobOnce) {
    testkit::TempDir base;
    culled_job(base.path());
    testkit::TestHost host({}, base.path());
    ASSERT_TRUE(host.ready());
    auto send = [&] { return host.call("send_to_lightroom", Json{{"jobId", "job"}}); };
    // The async policy gives each call its own thread. With the default policy both might be put
    // off until get() and run one after the other.
    auto first = std::async(std::launch::async, send);
    auto second = std::async(std::launch::async, send);
    const std::vector<testkit::TestHost::Answer> answers{first.get(), second.get()};
    // Either call may win, so the answers are counted instead of being tied to first or second. An
    // answer of any other kind raises neither count and fails the checks below.
    int sent = 0;
    int refused = 0;
    for (const auto& a : answers) {
        if (a.ok && a.value["state"] == "sent") ++sent;
        else if (!a.ok && a.error == "These photos were already sent to Lightroom.") ++refused;
    }
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(refused, 1);
    const auto pending = pending_below(host);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(pending)) names.push_back(e.path().filename().string());
    EXPECT_THAT(names, ElementsAre("job.json"));
    // Two writers mixing their output in one file would leave text that doesn't parse.
    EXPECT_TRUE(json::parse_strict(testkit::read_file(pending / "job.json")));
}

}  // namespace
}  // namespace vedeve::handofftest
