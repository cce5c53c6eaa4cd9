// The start-up resume of selects copies, called in process against the real sort and mirror: the
// working drive really sorted, the selects-only drive really filled, and one job after the other.
#include <gtest/gtest.h>

#include "cullcmd_test_support.hpp"
#include "handoff/resume.hpp"

namespace vedeve::cullcmdtest {
namespace {

// A finished culled job with a keeper and a reject still unsorted on its working drive, and a
// selects-only drive that wrongly holds the reject (an earlier decision): it lags.
struct LaggingJob {
    CullWorld& w;
    std::string id;
    fs::path drive, selects;

    LaggingJob(CullWorld& world, std::string job_id, const std::string& created_at)
        : w(world), id(std::move(job_id)), drive(w.dir / id / "drive"), selects(w.dir / id / "selects") {
        fs::create_directories(drive);
        fs::create_directories(selects);
        testkit::CullJob job(id);
        job.destinations({drive.string(), selects.string()}, {db::DestinationRole::Full, db::DestinationRole::Selects});
        job.photo("DCIM/IMG_0001.JPG").kind(Kind::Jpeg).override_state("keeper");
        job.photo("DCIM/IMG_0002.JPG").kind(Kind::Jpeg).override_state("reject");
        job.write(*w.store);
        w.exec("UPDATE jobs SET status = 'stopped', created_at = '" + created_at + "' WHERE id = '" + id +
               "'; UPDATE copies SET status = 'verified' WHERE job_id = '" + id +
               "' AND (dest_idx = 0 OR file_id = 1)");
        const auto row = *w.store->job(id);
        for (std::int64_t file = 0; file < 2; ++file) {
            const std::string rel = file == 0 ? "DCIM/IMG_0001.JPG" : "DCIM/IMG_0002.JPG";
            const auto p = *pipeline::placed_path(drive.string(), row, rel, Kind::Jpeg, std::nullopt);
            testkit::write_file(p, rel + std::string(50000, 'x'));
            EXPECT_TRUE(w.store->record_source_hash(id, file, handofftest::xxh128(p)));
        }
    }

    fs::path on_drive(const char* place, const char* name) const { return drive / ("Cull " + id) / place / "DCIM" / name; }
    bool sorted() const {
        return fs::exists(on_drive("Selects", "IMG_0001.JPG")) && fs::exists(on_drive("Others", "IMG_0002.JPG"));
    }
    bool untouched() const { return fs::exists(drive / ("Cull " + id) / "DCIM" / "IMG_0001.JPG"); }
    std::string copy_on_selects_drive(std::int64_t file) {
        return w.value<std::string>("SELECT status FROM copies WHERE job_id = '" + id + "' AND dest_idx = 1 AND file_id = " +
                                    std::to_string(file));
    }
};

void resume(CullWorld& w) { handoff::selects_resume(w.store, w.engine, w.env.previews, w.state->mirror); }

TEST(SelectsResume, ALaggingStoppedJobIsSortedOnDiskAndItsMirrorFillsTheSelectsDrive) {
    CullWorld w;
    LaggingJob job(w, "stopped", "2026-01-01T10:00:00Z");
    resume(w);
    EXPECT_TRUE(job.sorted());
    EXPECT_EQ(w.value<std::string>("SELECT group_concat(id || '=' || cull_place) FROM files WHERE job_id = 'stopped'"),
              "0=selects,1=others");
    ASSERT_TRUE(eventually([&] { return !w.state->mirror->running("stopped"); }));
    EXPECT_EQ(job.copy_on_selects_drive(0), "verified");
    const auto copied = job.selects / "Cull stopped/Selects/DCIM/IMG_0001.JPG";
    ASSERT_TRUE(fs::exists(copied));
    EXPECT_EQ(handofftest::xxh128(copied), handofftest::xxh128(job.on_drive("Selects", "IMG_0001.JPG")));
}

TEST(SelectsResume, PausedQueuedAndRunningJobsAreSkippedOthersAreResumed) {
    const struct {
        const char* status;
        bool resumed;
    } cases[] = {{"paused", false}, {"queued", false}, {"running", false}, {"complete", true}, {"attention", true}};
    for (const auto& c : cases) {
        CullWorld w;
        LaggingJob job(w, "job1", "2026-01-01T10:00:00Z");
        w.exec(std::string("UPDATE jobs SET status = '") + c.status + "'");
        ThreadLog threads;
        resume(w);
        EXPECT_EQ(job.sorted(), c.resumed) << c.status;
        EXPECT_EQ(job.untouched(), !c.resumed) << c.status;
        EXPECT_EQ(threads.count("cull-mirror"), c.resumed ? 1 : 0) << c.status;
        ASSERT_TRUE(eventually([&] { return !w.state->mirror->running("job1"); }));
    }
}

// The first "selects" destination cannot be checked (its index is outside what the store binds):
// that counts as no, and the second, which lags, settles it.
TEST(SelectsResume, AFailedCheckOfTheFirstSelectsDriveFallsThroughToTheSecond) {
    CullWorld w;
    LaggingJob job(w, "job1", "2026-01-01T10:00:00Z");
    w.exec("INSERT INTO destinations (job_id, idx, path, role) VALUES ('job1', -1, 'cloud:dropbox:/Selects', "
           "'selects')");
    ASSERT_FALSE(w.store->selects_pending("job1", static_cast<std::uint64_t>(std::int64_t{-1})));
    resume(w);
    EXPECT_TRUE(job.sorted());
    ASSERT_TRUE(eventually([&] { return !w.state->mirror->running("job1"); }));
}

// Newest first, and the second job's sort only once the first job's resume has ended: the search
// hook (inside each sort) and the mirror start (after each sort) come strictly in turn.
TEST(SelectsResume, TwoLaggingJobsAreResumedNewestFirstOneAfterTheOther) {
    CullWorld w;
    LaggingJob older(w, "older", "2026-01-01T10:00:00Z");
    LaggingJob newer(w, "newer", "2026-02-01T10:00:00Z");
    std::mutex m;
    std::vector<std::string> events;
    {
        testkit::ThreadStarterSwap watching([&](const std::string& label, std::function<void()> run) {
            if (label == "cull-mirror") {
                // Slow down the end of each resume: a sort running beside it would show up first.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                auto& h = handofftest::hook_calls();
                std::lock_guard hook_lock(h.m);
                std::lock_guard lock(m);
                for (const auto& id : h.order)
                    if (id == "older" || id == "newer") events.push_back("sort " + id);
                h.order.clear();
                events.push_back("mirror");
            }
            std::thread(std::move(run)).detach();
        });
        {
            auto& h = handofftest::hook_calls();
            std::lock_guard hook_lock(h.m);
            h.order.clear();
        }
        resume(w);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"sort newer", "mirror", "sort older", "mirror"}));
    EXPECT_TRUE(older.sorted());
    EXPECT_TRUE(newer.sorted());
    ASSERT_TRUE(eventually([&] { return !w.state->mirror->running("older") && !w.state->mirror->running("newer"); }));
}

}  // namespace
}  // namespace vedeve::cullcmdtest
