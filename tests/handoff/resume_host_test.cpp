#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "db/store.hpp"
#include "handoff_test_support.hpp"
#include "pipeline/paths.hpp"
#include "support/cull_rows.hpp"
#include "support/testhost.hpp"

namespace vedeve::handofftest {
namespace {

namespace fs = std::filesystem;
using media::Kind;

// What `sqlite3` answers to `query` on the host's store once it answers `expected`, or after
// about 20 s of asking: the host's background work lands one step after the other.
std::string store_answer(testkit::TestHost& host, const std::string& query, const std::string& expected) {
    std::string answer;
    for (int i = 0; i < 1000; ++i) {
        answer = testkit::run_capture("sqlite3 -cmd '.timeout 2000' " + host.store_file().string() + " \"" + query + "\"");
        if (answer == expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return answer;
}

// A finished culling job whose selects-only destination lags behind the decision is sorted by the
// start-up resume of the real host: keepers in "Selects" on disk and in the store.
TEST(SelectsResumeOverHttp, TheStartUpResumeSortsTheWorkingDrive) {
    testkit::TempDir base;
    const auto drive = base / "work/drive";
    const auto selects = base / "work/selects";
    fs::create_directories(selects);
    const auto data = testkit::TestHost::data_dir(base.path());
    {
        fs::create_directories(data);
        auto store = db::Store::open((data / "vedeve.db").string());
        ASSERT_TRUE(store);
        testkit::CullJob job("job");
        job.destinations({drive.string(), selects.string()}, {db::DestinationRole::Full, db::DestinationRole::Selects});
        job.photo("DCIM/IMG_0001.CR3").kind(Kind::Raw).override_state("keeper");
        job.photo("DCIM/IMG_0002.CR3").kind(Kind::Raw).override_state("reject");
        job.write(**store);
        // Copied and analysed; the reject was copied to the selects-only drive by an earlier decision.
        ASSERT_TRUE((*store)->lock()->execute_batch(
            "UPDATE jobs SET status = 'complete'; UPDATE copies SET status = 'verified' WHERE dest_idx = 0;"
            "UPDATE copies SET status = 'verified' WHERE dest_idx = 1 AND file_id = 1;"));
        const auto row = *(*store)->job("job");
        for (const auto* rel : {"DCIM/IMG_0001.CR3", "DCIM/IMG_0002.CR3"}) {
            const auto p = *pipeline::placed_path(drive.string(), row, rel, Kind::Raw, std::nullopt);
            testkit::write_file(p, "raw");
        }
    }
    testkit::TestHost host({{"VUSK_VEDEVE_TEST_TIME_SCALE", "100"}}, base.path());
    ASSERT_TRUE(host.ready());
    const auto keeper = drive / "Cull job/Selects/DCIM/IMG_0001.CR3";
    const auto reject = drive / "Cull job/Others/DCIM/IMG_0002.CR3";
    const auto sidecar = drive / "Cull job/Selects/DCIM/IMG_0001.xmp";
    // The sidecars are written after every move: wait for the last of them.
    for (int i = 0; i < 1000 && !(fs::exists(keeper) && fs::exists(reject) && fs::exists(sidecar)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(keeper));
    EXPECT_TRUE(fs::exists(reject));
    EXPECT_TRUE(fs::exists(sidecar));
    // The places are recorded before the search hook and the mirror are called, and the files
    // move one after the other: wait for the store to show both.
    EXPECT_EQ(store_answer(host, "SELECT id || '=' || IFNULL(cull_place, '-') FROM files ORDER BY id",
                           "0=selects\n1=others\n"),
              "0=selects\n1=others\n");
}

// A sorted job whose keepers are in "Selects" on the working drive and nowhere on its
// selects-only drive: the start-up resume's mirror copies each of them there, verified.
TEST(SelectsResumeOverHttp, TheStartUpResumeMirrorsTheKeepersToTheSelectsOnlyDrive) {
    testkit::TempDir base;
    const auto drive = base / "work/drive";
    const auto selects = base / "work/selects";
    fs::create_directories(selects);
    const auto data = testkit::TestHost::data_dir(base.path());
    const std::vector<std::pair<std::string, std::string>> files = {
        {"DCIM/IMG_0001.JPG", "selects"}, {"DCIM/IMG_0002.JPG", "others"}, {"DCIM/IMG_0003.JPG", "selects"}};
    {
        fs::create_directories(data);
        auto store = db::Store::open((data / "vedeve.db").string());
        ASSERT_TRUE(store);
        testkit::CullJob job("job");
        job.destinations({drive.string(), selects.string()}, {db::DestinationRole::Full, db::DestinationRole::Selects});
        for (const auto& [rel, place] : files)
            job.photo(rel).kind(Kind::Jpeg).override_state(place == "selects" ? "keeper" : "reject");
        job.write(**store);
        ASSERT_TRUE((*store)->lock()->execute_batch(
            "UPDATE jobs SET status = 'complete'; UPDATE copies SET status = 'verified' WHERE dest_idx = 0;"));
        const auto row = *(*store)->job("job");
        for (std::size_t id = 0; id < files.size(); ++id) {
            const auto& [rel, place] = files[id];
            const auto p = *pipeline::placed_path(drive.string(), row, rel, Kind::Jpeg, place);
            testkit::write_file(p, rel + std::string(100000, 'x'));
            const auto i = static_cast<std::int64_t>(id);
            ASSERT_TRUE((*store)->set_cull_place("job", i, place));
            ASSERT_TRUE((*store)->record_source_hash("job", i, xxh128(p)));
        }
    }
    testkit::TestHost host({{"VUSK_VEDEVE_TEST_TIME_SCALE", "100"}}, base.path());
    ASSERT_TRUE(host.ready());
    EXPECT_EQ(store_answer(host, "SELECT file_id || '=' || status FROM copies WHERE dest_idx = 1 ORDER BY file_id",
                           "0=verified\n1=pending\n2=verified\n"),
              "0=verified\n1=pending\n2=verified\n");
    for (const auto* rel : {"DCIM/IMG_0001.JPG", "DCIM/IMG_0003.JPG"})
        EXPECT_EQ(xxh128(selects / "Cull job/Selects" / rel), xxh128(drive / "Cull job/Selects" / rel)) << rel;
    EXPECT_FALSE(fs::exists(selects / "Cull job/Selects/DCIM/IMG_0002.JPG"));
    EXPECT_FALSE(fs::exists(selects / "Cull job/Unselected"));
}

}  // namespace
}  // namespace vedeve::handofftest
