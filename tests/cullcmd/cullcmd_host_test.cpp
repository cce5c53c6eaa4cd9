// The six cull commands through the real test host, over a culled job written into its data
// folder before it starts: each answers for real, and a decision and a rotation reach the store
// (read with the sqlite3 tool) and the large preview.
#include <gtest/gtest.h>

#include <map>

#include "app/command.hpp"
#include "db/store.hpp"
#include "support/testkit.hpp"
#include "pipeline/paths.hpp"
#include "support/cull_rows.hpp"
#include "support/testhost.hpp"

namespace vedeve::cullcmdtest {
namespace {

namespace fs = std::filesystem;
using json::Json;
using media::Kind;

// The query sits inside double quotes on a shell command line, so it may hold single quotes but no
// double quotes. The tool ends each row with a newline, which is why the expected strings end in
// "\n". The timeout lets it wait up to two seconds while the host holds a lock.
std::string sql(const testkit::TestHost& host, const std::string& query) {
    return testkit::run_capture("sqlite3 -cmd '.timeout 2000' '" + host.store_file().string() + "' \"" + query + "\"");
}

TEST(CullCommandsOverHttp, EachCommandAnswersForRealAndDecisionsReachTheStore) {
    testkit::TempDir base;
    const auto drive = base / "work/drive";
    // Worked out from the same base folder that the host is given below, so the host opens the
    // store prepared here.
    const auto data = testkit::TestHost::data_dir(base.path());
    {
        // The store handle lives only in this block and is closed before the host starts.
        fs::create_directories(data);
        auto store = db::Store::open((data / "vedeve.db").string());
        ASSERT_TRUE(store);
        testkit::CullJob job("job");
        job.destinations({drive.string()});
        job.photo("DCIM/IMG_0001.JPG").kind(Kind::Jpeg).at(1).facing(0).face(0.3, 10);
        job.write(**store);
        // A job that is still running is not sorted after a decision, so the moves checked below
        // need a finished one.
        ASSERT_TRUE((*store)->lock()->execute_batch(
            "UPDATE jobs SET status = 'complete'; UPDATE copies SET status = 'verified';"));
        // With no cull place given, this is where the photo lies before any sort.
        const auto p = *pipeline::placed_path(drive.string(), *(*store)->job("job"), "DCIM/IMG_0001.JPG", Kind::Jpeg,
                                              std::nullopt);
        fs::create_directories(p.parent_path());
        testkit::run_capture("vips black '" + p.string() + "' 1200 800 --bands 3");
    }
    testkit::TestHost host({}, base.path());
    ASSERT_TRUE(host.ready());

    // A list keeps the order of the calls: the rotation must be stored before the preview is
    // named, and the rejection before the sort picks a folder.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"cull_view", {{"jobId", "job"}}},
        {"set_cull_state", {{"jobId", "job"}, {"fileId", 0}, {"state", "reject"}}},
        {"set_cull_rotate", {{"jobId", "job"}, {"fileId", 0}, {"rotate", 5}}},
        {"cull_large_preview", {{"jobId", "job"}, {"fileId", 0}, {"edge", 640}}},
        {"cull_handoff", {{"jobId", "job"}}},
        {"sort_cull", {{"jobId", "job"}}},
    };
    std::map<std::string, Json> answers;
    for (const auto& [name, args] : calls) {
        auto a = host.call(name, args);
        // These checks do not stop the loop, so one failing command does not hide the others.
        EXPECT_TRUE(a.ok) << name << ": " << a.error;
        EXPECT_NE(a.error, app::kNotBuilt) << name;
        answers[name] = a.value;
    }
    // Only the two low bits of a rotation are stored: 5 is binary 101, which leaves 1.
    EXPECT_EQ(sql(host, "SELECT cull_override || ' ' || rotate FROM files"), "reject 1\n");
    EXPECT_EQ(answers["set_cull_state"]["photos"][0]["state"], "reject");
    EXPECT_EQ(answers["set_cull_state"]["photos"][0]["overridden"], true);
    const fs::path large = answers["cull_large_preview"].get<std::string>();
    // File id 0, edge 640, rotation 1.
    EXPECT_EQ(large.filename(), "0_640_r1.jpg");
    EXPECT_TRUE(fs::is_regular_file(large));
    EXPECT_EQ(answers["sort_cull"]["state"], "sorted");
    EXPECT_TRUE(fs::exists(drive / "Cull job/Others/DCIM/IMG_0001.JPG"));

    // Leaving out the state clears the decision.
    auto cleared = host.call("set_cull_state", {{"jobId", "job"}, {"fileId", 0}});
    ASSERT_TRUE(cleared.ok) << cleared.error;
    // The tool prints NULL as an empty text, so "-" stands in for it.
    EXPECT_EQ(sql(host, "SELECT IFNULL(cull_override, '-') FROM files"), "-\n");
    EXPECT_EQ(cleared.value["photos"][0]["state"], cleared.value["photos"][0]["aiState"]);
    // The job was sorted: the photo went back to "Selects" before the answer.
    EXPECT_TRUE(fs::exists(drive / "Cull job/Selects/DCIM/IMG_0001.JPG"));

    // The state's name is "keeper"; "keep" is refused and the cleared decision stays NULL.
    auto refused = host.call("set_cull_state", {{"jobId", "job"}, {"fileId", 0}, {"state", "keep"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(sql(host, "SELECT IFNULL(cull_override, '-') FROM files"), "-\n");
}

}  // namespace
}  // namespace vedeve::cullcmdtest
