// The video follower of a job through the application core, against the gallery fake: it follows
// only jobs of the signed-in account, a start request during a cycle costs exactly one more
// cycle, and a launch or a snapshot request starts it. Periods run under a time scale of 1000.
#include <gtest/gtest.h>

#include "account/account.hpp"
#include "app/followers.hpp"
#include "fakes/folio_fake.hpp"
#include "jobs/active.hpp"
#include "jobs/job_world.hpp"
#include "jobs/launch.hpp"
#include "jobs/lists.hpp"
#include "util/runtime.hpp"

namespace vedeve::jobs {
namespace {

using namespace std::chrono_literals;
using fakes::FolioFake;
using fakes::Reply;
using testing::eventually;
using testing::JobSpec;
using testing::World;

std::string path_of(const std::string& id) { return "/api/publish/galleries/g1/videos/" + id; }

struct VideoFollowers : ::testing::Test {
    FolioFake gallery;
    World w;

    void SetUp() override {
        util::set_time_scale(1000);
        account::Account a;
        a.server = gallery.base();
        a.workspace = {"ws-1", "Studio"};
        ASSERT_TRUE(account::save_account(w.store(), a));
        ASSERT_TRUE(account::store_token(*w.state->vault, gallery.base(), "tok-1"));
    }
    void TearDown() override { util::set_time_scale(1); }

    // A finished gallery job of `workspace` with one video that the service is processing as "v-{n}".
    std::string processing_job(const std::string& workspace, const std::string& video_id) {
        auto id = w.add_job(w.dir / ("card-" + video_id), {{"clip.mp4", "video bytes"}}, JobSpec().with_gallery().stored("complete"));
        EXPECT_TRUE(w.store().lock()->execute("UPDATE jobs SET server = ?, workspace_id = ? WHERE id = ?",
                                              gallery.base(), workspace, id));
        EXPECT_TRUE(w.store().lock()->execute(
            "UPDATE files SET video_status = 'processing', video_id = ? WHERE job_id = ?", video_id, id));
        return id;
    }
    std::string video_status(const std::string& job) {
        auto v = w.store().lock()->query_value<std::string>("SELECT video_status FROM files WHERE job_id = ?", job);
        return v ? *v : v.error().display();
    }
    bool followed(const std::string& job) { return w.state->video_followers->following(job); }
};

TEST_F(VideoFollowers, OnlyAJobOfTheSignedInWorkspaceIsFollowed) {
    const auto ours = processing_job("ws-1", "v-ours");
    const auto theirs = processing_job("ws-other", "v-theirs");
    gallery.reply("GET", path_of("v-ours"), Reply::json(200, R"({"video":{"id":"v-ours","status":"processing"}})"));
    gallery.always("GET", path_of("v-ours"), Reply::json(200, R"({"video":{"id":"v-ours","status":"ready"}})"));
    gallery.always("GET", path_of("v-theirs"), Reply::json(200, R"({"video":{"id":"v-theirs","status":"ready"}})"));

    app::follow_processing_jobs(w.t.app, *w.state, {theirs, ours});
    ASSERT_TRUE(eventually([&] { return !followed(ours) && !followed(theirs); }));
    EXPECT_EQ(video_status(ours), "ready");
    EXPECT_EQ(video_status(theirs), "processing");
    EXPECT_TRUE(gallery.requests("GET", path_of("v-theirs")).empty());
    EXPECT_EQ(gallery.requests("GET", path_of("v-ours")).size(), 2u);
    // The finished job's snapshot went to the interface.
    bool emitted = false;
    for (const auto& e : w.t.emitter->events())
        if (e.name == "job-progress" && e.payload.value("jobId", "") == ours) emitted = true;
    EXPECT_TRUE(emitted);
}

TEST_F(VideoFollowers, AStartRequestDuringACycleGivesExactlyOneMoreCycle) {
    const auto job = processing_job("ws-1", "v-1");
    Reply slow = Reply::json(404, R"({"error":"not_found"})");
    slow.delay = 300ms;
    gallery.reply("GET", path_of("v-1"), slow);
    gallery.always("GET", path_of("v-1"), Reply::json(404, R"({"error":"not_found"})"));

    app::follow_videos(w.t.app, *w.state, job);
    ASSERT_TRUE(eventually([&] { return !gallery.log().empty(); }));
    app::follow_videos(w.t.app, *w.state, job);
    app::follow_videos(w.t.app, *w.state, job);
    ASSERT_TRUE(eventually([&] { return !followed(job); }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(gallery.requests("GET", path_of("v-1")).size(), 2u);
    EXPECT_EQ(video_status(job), "processing");
}

TEST_F(VideoFollowers, NobodySignedInToTheAccountsServerEndsTheFollowerAtOnce) {
    const auto job = processing_job("ws-1", "v-1");
    ASSERT_TRUE(w.store().lock()->execute("UPDATE jobs SET server = 'https://elsewhere.example' WHERE id = ?", job));
    app::follow_videos(w.t.app, *w.state, job);
    ASSERT_TRUE(eventually([&] { return !followed(job); }));
    EXPECT_TRUE(gallery.log().empty());
}

TEST_F(VideoFollowers, ASnapshotRequestStartsTheFollowerOfAJobWithProcessingVideos) {
    const auto job = processing_job("ws-1", "v-1");
    gallery.always("GET", path_of("v-1"), Reply::json(200, R"({"video":{"id":"v-1","status":"ready"}})"));
    auto snapshot = job_snapshot(w.t.app, *w.state, job);
    ASSERT_TRUE(snapshot) << snapshot.error().display();
    ASSERT_TRUE(eventually([&] { return video_status(job) == "ready" && !followed(job); }));
}

TEST_F(VideoFollowers, LaunchingAGalleryJobStartsItsFollower) {
    const auto job = processing_job("ws-1", "v-1");
    ASSERT_TRUE(w.store().lock()->execute("UPDATE jobs SET status = 'running' WHERE id = ?", job));
    std::vector<std::string> started;
    app::set_follower_task([&](const app::AppHandle&, app::AppState&, const std::string& id) { started.push_back(id); });
    auto launched = launch(w.t.app, *w.state, job, std::nullopt);
    app::set_follower_task({});
    ASSERT_TRUE(launched) << launched.error().display();
    EXPECT_EQ(started, std::vector<std::string>{job});
    EXPECT_TRUE(followed(job));
    auto control = active_control(*w.state, job);
    ASSERT_TRUE(control);
    control->stop();
    ASSERT_TRUE(eventually([&] { return !control->running.load(); }));
}

}  // namespace
}  // namespace vedeve::jobs
