// The job control commands on a real job in the test host, slowed by its copy-rate cap: pause,
// resume, stop, a relaunch, a retry asked during a pass, and what the job lists then say.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "db/store.hpp"
#include "media/kind.hpp"
#include "support/testhost.hpp"
#include "support/testkit.hpp"

namespace vedeve {
namespace {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;
using testkit::HostEvent;
using testkit::TestHost;

constexpr const char* kJobId = "c0ffee00c0ffee00c0ffee00c0ffee00";
constexpr int kFiles = 30;
constexpr std::size_t kFileSize = 1000;
// 10 files a second per destination: each run below lasts a few tenths of a second at least.
constexpr const char* kRate = "10000";

std::string file_name(int i) { return "DCIM/100CANON/IMG_" + std::to_string(1000 + i) + ".JPG"; }
std::string file_bytes(int i) { return std::string(kFileSize, static_cast<char>('a' + i % 26)); }

// Stores a "stopped" job over a card of kFiles photos and two empty drives, as a job left from
// an earlier session; the card's first file is missing, so its copies fail until it is back.
void store_job(const fs::path& dir) {
    const fs::path card = dir / "card";
    db::NewJob job;
    job.id = kJobId;
    job.source = card.string();
    job.source_label = "EOS_DIGITAL";
    job.folder_name = "Wedding";
    job.job_name = "Wedding";
    job.preview_long_edge = 2048;
    job.preview_quality = 85;
    job.destinations = {(dir / "drive-a").string(), (dir / "drive-b").string()};
    for (const auto& d : job.destinations) fs::create_directories(d);
    std::vector<db::NewFile> files;
    for (int i = 0; i < kFiles; ++i) {
        if (i > 0) testkit::write_file(card / file_name(i), file_bytes(i));
        db::NewFile f;
        f.rel_path = file_name(i);
        f.size = kFileSize;
        f.kind = media::classify(f.rel_path);
        files.push_back(f);
    }
    fs::create_directories(TestHost::data_dir(dir));
    auto store = db::Store::open((TestHost::data_dir(dir) / "vedeve.db").string());
    ASSERT_TRUE(store) << store.error().display();
    ASSERT_TRUE((*store)->create_job(job, files));
    ASSERT_TRUE((*store)->set_job_status(kJobId, "stopped"));
}

Json job_arg() { return Json{{"jobId", kJobId}}; }

// The command's value; a refusal fails the test with its text.
Json value_of(const TestHost& h, const std::string& command, const Json& args = Json::object()) {
    auto answer = h.call(command, args);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.error;
    return answer.value;
}

// The command's refusal.
std::string error_of(const TestHost& h, const std::string& command, const Json& args) {
    auto answer = h.call(command, args);
    return answer.ok ? command + " succeeded" : answer.error;
}

std::int64_t verified(const Json& snapshot) {
    std::int64_t n = 0;
    for (const auto& d : snapshot["destinations"]) n += d["verified"].get<std::int64_t>();
    return n;
}

// The number of "job-progress" events so far that report the runner ended.
std::size_t ends(const std::vector<HostEvent>& events) {
    std::size_t n = 0;
    for (const auto& e : events) n += e.name == "job-progress" && !e.payload["running"].get<bool>();
    return n;
}

TEST(JobControlInTheHost, PauseResumeStopRelaunchAndRetryOnASlowedJob) {
    testkit::TempDir base;
    store_job(base.path());
    TestHost h({{"VUSK_VEDEVE_TEST_COPY_RATE", kRate}}, base.path());
    ASSERT_TRUE(h.ready()) << h.first_line();

    EXPECT_EQ(value_of(h, "unfinished_jobs").size(), 1u);
    EXPECT_EQ(error_of(h, "pause_job", job_arg()), "Job is not running");
    EXPECT_EQ(error_of(h, "stop_job", job_arg()), "Job is not running");

    // No runner: resume launches one, and the job leaves the unfinished list while it runs.
    EXPECT_EQ(value_of(h, "resume_job", job_arg()), Json(nullptr));
    ASSERT_TRUE(h.wait_for([](const auto& events) {
        for (const auto& e : events)
            if (e.name == "job-progress" && e.payload["running"] == true && e.payload["status"] == "running") return true;
        return false;
    }));
    EXPECT_EQ(value_of(h, "running_job_ids"), Json::array({kJobId}));
    EXPECT_EQ(value_of(h, "unfinished_jobs"), Json::array());
    EXPECT_EQ(value_of(h, "busy_source", Json{{"source", (h.dir() / "card" / "DCIM").string()}}),
              (Json{{"id", kJobId}, {"name", "Wedding"}}));
    EXPECT_EQ(error_of(h, "discard_job", job_arg()), "Stop this job before discarding it");

    // Pause: the stored status follows at once, and the copies stand still after the file in hand.
    EXPECT_EQ(value_of(h, "pause_job", job_arg()), Json(nullptr));
    auto paused = value_of(h, "get_snapshot", job_arg());
    EXPECT_EQ(paused["status"], "paused");
    EXPECT_EQ(paused["paused"], true);
    EXPECT_EQ(paused["running"], true);
    // The files in hand finish; after that nothing moves while the job stays paused, long before
    // the copies could have ended.
    auto held = verified(value_of(h, "get_snapshot", job_arg()));
    for (int i = 0; i < 25; ++i) {
        std::this_thread::sleep_for(200ms);
        const auto now = verified(value_of(h, "get_snapshot", job_arg()));
        if (now == held) break;
        held = now;
    }
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(verified(value_of(h, "get_snapshot", job_arg())), held);
    EXPECT_LT(held, 2 * (kFiles - 1) - 10);

    // Resume of the live runner: no second runner, the copies go on.
    EXPECT_EQ(value_of(h, "resume_job", job_arg()), Json(nullptr));
    auto resumed = value_of(h, "get_snapshot", job_arg());
    EXPECT_EQ(resumed["status"], "running");
    EXPECT_EQ(resumed["paused"], false);
    ASSERT_TRUE(h.wait_for([&](const auto& events) {
        return !events.empty() && events.back().name == "job-progress" && verified(events.back().payload) > held;
    }));

    // Stop: the runner ends the pass and writes "stopped"; the rest stays pending.
    EXPECT_EQ(value_of(h, "stop_job", job_arg()), Json(nullptr));
    ASSERT_TRUE(h.wait_for([](const auto& events) { return ends(events) == 1; }));
    auto stopped = value_of(h, "get_snapshot", job_arg());
    EXPECT_EQ(stopped["status"], "stopped");
    EXPECT_EQ(stopped["running"], false);
    EXPECT_LT(verified(stopped), 2 * (kFiles - 1));
    EXPECT_EQ(value_of(h, "running_job_ids"), Json::array());
    EXPECT_EQ(value_of(h, "busy_source", Json{{"source", (h.dir() / "card").string()}}), Json(nullptr));
    // The ended runner's control is still in the table, but nothing runs to pause.
    EXPECT_EQ(error_of(h, "pause_job", job_arg()), "Job is not running");
    EXPECT_EQ(value_of(h, "unfinished_jobs")[0]["id"], kJobId);

    // Relaunch; the missing file fails on both drives, then comes back and a retry asked during
    // the pass copies it in one more pass.
    EXPECT_EQ(value_of(h, "resume_job", job_arg()), Json(nullptr));
    ASSERT_TRUE(h.wait_for([](const auto& events) {
        return !events.empty() && events.back().name == "job-progress" && events.back().payload["running"] == true &&
               events.back().payload["attentionTotal"] == 2;
    }));
    testkit::write_file(h.dir() / "card" / file_name(0), file_bytes(0));
    EXPECT_EQ(value_of(h, "retry_failed", job_arg()), Json(nullptr));
    ASSERT_TRUE(h.wait_for([](const auto& events) { return ends(events) == 2; }, 30s));
    auto done = value_of(h, "get_snapshot", job_arg());
    EXPECT_EQ(done["status"], "complete");
    EXPECT_EQ(verified(done), 2 * kFiles);
    EXPECT_EQ(done["backupComplete"], true);
    for (const char* drive : {"drive-a", "drive-b"})
        for (int i = 0; i < kFiles; ++i) {
            const auto target = h.dir() / drive / "Wedding" / file_name(i);
            const auto source = h.dir() / "card" / file_name(i);
            EXPECT_EQ(testkit::run_capture("xxhsum -H2 < '" + target.string() + "'"),
                      testkit::run_capture("xxhsum -H2 < '" + source.string() + "'"))
                << target;
        }

    auto history = value_of(h, "job_history");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["status"], "complete");
    EXPECT_EQ(history[0]["verified"], kFiles);
    EXPECT_EQ(history[0]["failed"], 0);
    EXPECT_EQ(value_of(h, "unfinished_jobs"), Json::array());
    EXPECT_EQ(error_of(h, "discard_job", job_arg()), "This job is no longer unfinished");
}

// The stored status as a relaunched host's own database holds it.
std::string stored_status(const TestHost& h) {
    auto store = db::Store::open(h.store_file().string());
    if (!store) return store.error().display();
    auto job = (*store)->job(kJobId);
    return job ? job->status : job.error().display();
}

TEST(JobControlInTheHost, APauseRightAfterARelaunchStaysPausedAndAResumeCompletes) {
    testkit::TempDir base;
    store_job(base.path());
    testkit::write_file(base / "card" / file_name(0), file_bytes(0));
    TestHost h({{"VUSK_VEDEVE_TEST_COPY_RATE", kRate}}, base.path());
    ASSERT_TRUE(h.ready()) << h.first_line();

    EXPECT_EQ(value_of(h, "resume_job", job_arg()), Json(nullptr));
    EXPECT_EQ(value_of(h, "pause_job", job_arg()), Json(nullptr));
    // Whichever came first, the runner's first write or the pause, both read paused from here on.
    for (int i = 0; i < 5; ++i) {
        auto snapshot = value_of(h, "get_snapshot", job_arg());
        EXPECT_EQ(snapshot["status"], "paused") << i;
        EXPECT_EQ(snapshot["paused"], true) << i;
        EXPECT_EQ(stored_status(h), "paused") << i;
        std::this_thread::sleep_for(100ms);
    }

    EXPECT_EQ(value_of(h, "resume_job", job_arg()), Json(nullptr));
    ASSERT_TRUE(h.wait_for([](const auto& events) { return ends(events) == 1; }, 30s));
    auto done = value_of(h, "get_snapshot", job_arg());
    EXPECT_EQ(done["status"], "complete");
    EXPECT_EQ(verified(done), 2 * kFiles);
}

}  // namespace
}  // namespace vedeve
