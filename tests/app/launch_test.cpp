// Setup's launch tasks and the start-up resumes they run, over a real job store.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/followers.hpp"
#include "app/launch.hpp"
#include "app/state.hpp"
#include "cull/engine.hpp"
#include "db/store.hpp"
#include "fakes/app_fakes.hpp"
#include "handoff/resume.hpp"
#include "handoff/tables.hpp"
#include "models/manager.hpp"
#include "originals/resume.hpp"
#include "pipeline/pass_workers.hpp"
#include "search/search.hpp"
#include "support/testkit.hpp"

using namespace vedeve;

namespace {

struct Jobs {
    testkit::TempDir tmp;
    std::shared_ptr<db::Store> store = [this] {
        auto s = db::Store::open((tmp / "vedeve.db").string());
        EXPECT_TRUE(s) << s.error().display();
        return *s;
    }();

    // Creates a job with one photo and the given destinations' roles, then gives it `status`.
    void add(const std::string& id, const std::string& status, std::vector<db::DestinationRole> roles,
             db::OriginalsMode originals = db::OriginalsMode::Off, bool cull = false) {
        db::NewJob j;
        j.id = id;
        j.source = "/media/card";
        j.source_label = "card";
        j.folder_name = "Shoot " + id;
        for (std::size_t i = 0; i < roles.size(); ++i) j.destinations.push_back((tmp / id / std::to_string(i)).string());
        j.roles = std::move(roles);
        j.originals = originals;
        j.cull = cull;
        db::NewFile f;
        f.rel_path = "DCIM/IMG_0001.JPG";
        f.size = 10;
        f.kind = media::Kind::Jpeg;
        ASSERT_TRUE(store->create_job(j, {f}));
        ASSERT_TRUE(store->set_job_status(id, status));
    }
};

}  // namespace

TEST(LaunchTasks, StartInTheirFixedOrder) {
    testkit::TestApp t;
    auto state = std::make_shared<app::AppState>();
    // Each thread start is seen as it happens; the third cannot start and the rest still do.
    std::vector<std::string> starts;
    std::string err;
    {
        testkit::ThreadStarterSwap watching([&](const std::string& label, std::function<void()> run) {
            starts.push_back(label);
            if (label == "Cull scorer") testkit::refuse_thread_start(label, std::move(run));
        });
        testing::internal::CaptureStderr();
        app::start_launch_tasks(app::launch_tasks(t.app, state));
        err = testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(starts, (std::vector<std::string>{"Model dinov2", "Model gemma", "Cull scorer", "Selects resume",
                                                 "Originals resume", "Judge worker", "Cull progress"}));
    EXPECT_EQ(err, "Couldn't start Cull scorer: Resource temporarily unavailable\n");

    // With photo search open, its catch-up with the culled jobs' Selects comes last; a failed
    // search has none.
    testkit::TempDir dir;
    auto search = search::Search::open("", dir.path(), dir / "cache");
    ASSERT_TRUE(search) << search.error().display();
    state->search = *search;
    starts.clear();
    {
        testkit::ThreadStarterSwap watching([&](const std::string& label, std::function<void()>) { starts.push_back(label); });
        app::start_launch_tasks(app::launch_tasks(t.app, state));
    }
    EXPECT_EQ(starts, (std::vector<std::string>{"Model dinov2", "Model gemma", "Cull scorer", "Selects resume",
                                                 "Originals resume", "Judge worker", "Cull progress", "Search catch-up"}));
    state->search = std::string("unable to open database file");
    starts.clear();
    {
        testkit::ThreadStarterSwap watching([&](const std::string& label, std::function<void()>) { starts.push_back(label); });
        app::start_launch_tasks(app::launch_tasks(t.app, state));
    }
    EXPECT_EQ(starts.size(), 7u);
}

TEST(LaunchTasks, OriginalsResumeRestartsIdleJobsNewestFirst) {
    Jobs jobs;
    using db::OriginalsMode;
    jobs.add("old-stopped", "stopped", {db::DestinationRole::Full}, OriginalsMode::Full);
    jobs.add("no-originals", "stopped", {db::DestinationRole::Full}, OriginalsMode::Off);
    jobs.add("running", "running", {db::DestinationRole::Full}, OriginalsMode::Split);
    jobs.add("paused", "paused", {db::DestinationRole::Full}, OriginalsMode::Split);
    jobs.add("queued", "queued", {db::DestinationRole::Full}, OriginalsMode::Split);
    jobs.add("new-complete", "complete", {db::DestinationRole::Full}, OriginalsMode::Selects);
    std::vector<std::string> started;
    originals::resume(*jobs.store, [&](const db::JobRow& job) { started.push_back(job.id); });
    EXPECT_EQ(started, (std::vector<std::string>{"new-complete", "old-stopped"}));
}

TEST(LaunchTasks, SelectsResumeRestartsOnlyIdleCulledJobsWhoseSelectsLag) {
    Jobs jobs;
    using db::DestinationRole;
    // The photo is placed in the Selects but not yet copied to the "selects" destination: it lags.
    auto lagging = [&](const std::string& id, const std::string& status, std::vector<DestinationRole> roles) {
        jobs.add(id, status, std::move(roles), db::OriginalsMode::Off, true);
        ASSERT_TRUE(jobs.store->set_cull_place(id, 0, std::string("selects")));
    };
    lagging("old-lags", "stopped", {DestinationRole::Full, DestinationRole::Selects});
    lagging("no-selects-destination", "stopped", {DestinationRole::Full});
    lagging("running", "running", {DestinationRole::Full, DestinationRole::Selects});
    lagging("in-step", "complete", {DestinationRole::Full, DestinationRole::Selects});
    ASSERT_TRUE(jobs.store->set_copy("in-step", 0, 1, "verified", std::nullopt));
    lagging("new-lags", "attention", {DestinationRole::Full, DestinationRole::Selects});
    jobs.add("not-culled", "stopped", {DestinationRole::Full, DestinationRole::Selects});

    auto cull = cull::Cull::create(models::Manager::create(jobs.tmp / "models"), {});
    auto mirror = std::make_shared<handoff::Mirror>();
    std::vector<std::string> requested;
    {
        // No mirror thread really starts: each start shows which job the table has just taken.
        testkit::ThreadStarterSwap watching([&](const std::string& label, std::function<void()>) {
            if (label != "cull-mirror") return;
            for (const char* id : {"old-lags", "no-selects-destination", "running", "in-step", "new-lags", "not-culled"})
                if (mirror->running(id) && std::find(requested.begin(), requested.end(), id) == requested.end())
                    requested.push_back(id);
        });
        handoff::selects_resume(jobs.store, cull, jobs.tmp / "previews", mirror);
    }
    // Whatever the sort answers is dropped; the mirror is still asked for, newest job first.
    EXPECT_EQ(requested, (std::vector<std::string>{"new-lags", "old-lags"}));
    EXPECT_EQ(jobs.store->job("old-lags")->status, "stopped");
}

TEST(LaunchTasks, VideoFollowersStartOncePerJob) {
    testkit::TestApp t;
    auto state = std::make_shared<app::AppState>();
    state->video_followers = std::make_shared<pipeline::Followers>();
    ASSERT_TRUE(state->video_followers->add("followed"));
    std::vector<std::string> started;
    app::set_follower_task([&](const app::AppHandle&, app::AppState&, const std::string& job) { started.push_back(job); });
    app::follow_processing_jobs(t.app, *state, {"followed", "j2", "j3"});
    app::follow_processing_jobs(t.app, *state, {"j3", "j4", "j2"});
    app::set_follower_task({});
    EXPECT_EQ(started, (std::vector<std::string>{"j2", "j3", "j4"}));
    for (const char* job : {"followed", "j2", "j3", "j4"}) EXPECT_TRUE(state->video_followers->following(job)) << job;
}
