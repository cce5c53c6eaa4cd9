// The job control and job list commands through the dispatcher, over a real store and real
// folders: the refusals, a final status that pause and resume never overwrite, queued jobs that
// stop, discard, resume or retry exactly once, the retry request of a live runner, and the lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/dispatcher.hpp"
#include "jobs/active.hpp"
#include "jobs/job_world.hpp"
#include "jobs/queue.hpp"
#include "pipeline/control.hpp"

namespace vedeve::jobs {
namespace {

using json::Json;
using testing::eventually;
using testing::HeldFile;
using testing::JobSpec;
using testing::World;
using namespace std::chrono_literals;

struct Fixture {
    World w;
    app::Dispatcher d{w.t.app, app::command_table()};

    // The command's value as JSON text, or its error text.
    std::string call(const std::string& name, const Json& args = Json::object()) {
        auto a = d.call(name, args);
        return a ? a->dump() : a.error();
    }
    std::string on_job(const std::string& name, const std::string& id) { return call(name, Json{{"jobId", id}}); }

    // A control in the table as a runner would leave it, without any runner behind it.
    std::shared_ptr<pipeline::Control> table_control(const std::string& id, bool running) {
        auto control = std::make_shared<pipeline::Control>(1);
        control->running = running;
        (*w.state->active.lock())[id] = control;
        return control;
    }
    void enqueue(const std::string& id) { w.state->queued.lock()->push_back(id); }
    std::vector<std::string> queue() { return *w.state->queued.lock(); }
    std::size_t ends(const std::string& id) {
        std::size_t n = 0;
        for (const auto& e : w.events("job-progress", id)) n += !e.payload.value("running", true);
        return n;
    }
    std::string job(const std::string& card, const JobSpec& spec = {}) {
        return w.add_job(w.dir / card, {{"DCIM/IMG_0001.JPG", "one"}, {"DCIM/IMG_0002.JPG", "two"}}, spec);
    }
};

TEST(PauseJob, RefusesAJobWithoutALiveRunner) {
    Fixture f;
    const auto none = f.job("A", JobSpec().stored("stopped"));
    EXPECT_EQ(f.on_job("pause_job", none), "Job is not running");

    // An ended runner's control stays in the table until the next launch: still nothing to pause.
    const auto ended = f.job("B", JobSpec().stored("complete"));
    auto control = f.table_control(ended, false);
    EXPECT_EQ(f.on_job("pause_job", ended), "Job is not running");
    EXPECT_FALSE(control->paused);
    EXPECT_EQ(f.w.status(ended), "complete");

    // A queued job has no control.
    const auto queued = f.job("C", JobSpec().stored("queued"));
    f.enqueue(queued);
    EXPECT_EQ(f.on_job("pause_job", queued), "Job is not running");
    EXPECT_EQ(f.w.status(queued), "queued");
}

TEST(PauseAndResume, WriteTheLiveStatusButNeverOverwriteAFinalOne) {
    // The runner writes its final status before it clears the running flag: a pause or resume in
    // between finds a live control over a finished job.
    struct Case {
        const char* stored;
        const char* command;
        const char* after;
    } cases[] = {
        {"running", "pause_job", "paused"},     {"paused", "resume_job", "running"},
        {"complete", "pause_job", "complete"},  {"attention", "pause_job", "attention"},
        {"stopped", "pause_job", "stopped"},    {"complete", "resume_job", "complete"},
        {"attention", "resume_job", "attention"}, {"stopped", "resume_job", "stopped"},
    };
    for (const auto& c : cases) {
        Fixture f;
        const auto id = f.job("CARD", JobSpec().stored(c.stored));
        auto control = f.table_control(id, true);
        control->paused = std::string(c.command) == "resume_job";
        EXPECT_EQ(f.on_job(c.command, id), "null") << c.stored << " " << c.command;
        EXPECT_EQ(f.w.status(id), c.after) << c.stored << " " << c.command;
        EXPECT_EQ(control->paused.load(), std::string(c.command) == "pause_job");
        EXPECT_TRUE(f.w.events("job-progress", id).empty());  // a live resume starts no runner
    }
}

TEST(StopJob, TakesAQueuedJobOutOfTheQueueStoresStoppedAndReportsItOnce) {
    Fixture f;
    const auto id = f.job("CARD", JobSpec().stored("queued"));
    f.enqueue(id);
    f.enqueue(id);
    EXPECT_EQ(f.on_job("stop_job", id), "null");
    EXPECT_TRUE(f.queue().empty());
    EXPECT_EQ(f.w.status(id), "stopped");
    auto progress = f.w.events("job-progress", id);
    ASSERT_EQ(progress.size(), 1u);
    const auto& p = progress[0].payload;
    EXPECT_EQ(p["status"], "stopped");
    EXPECT_EQ(p["running"], false);
    EXPECT_EQ(p["paused"], false);
    EXPECT_EQ(p["offline"], false);
    EXPECT_EQ(p["destinations"][0]["bytesPerSec"], 0.0);
    EXPECT_EQ(p["uploadBytesPerSec"], 0.0);

    start_queued(f.w.t.app);
    EXPECT_EQ(f.on_job("stop_job", id), "Job is not running");
    EXPECT_EQ(f.w.status(id), "stopped");
}

TEST(StopJob, WakesAPausedRunnerWhichThenStoresStopped) {
    Fixture f;
    // Four files held mid-read fill the copy worker's window; the job's other files wait for room.
    std::vector<std::unique_ptr<HeldFile>> held;
    JobSpec spec = JobSpec().stored("stopped");
    for (int i = 0; i < 4; ++i) {
        const std::string rel = "DCIM/HELD_" + std::to_string(i) + ".JPG";
        held.push_back(std::make_unique<HeldFile>(f.w.dir / "CARD" / rel));
        spec.holding(rel);
    }
    const auto id = f.job("CARD", spec);
    const std::int64_t waiting = 4;  // IMG_0001.JPG, after the held files
    ASSERT_EQ(f.on_job("resume_job", id), "null");
    ASSERT_TRUE(eventually([&] { return f.w.status(id) == "running"; }));
    EXPECT_EQ(f.on_job("resume_job", id), "null");  // the live runner: no second launch
    EXPECT_EQ(f.on_job("pause_job", id), "null");
    EXPECT_EQ(f.w.status(id), "paused");
    // Whether the worker already had the held files in hand or not, it now waits at a checkpoint.
    for (auto& h : held) h->release();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(*f.w.store().copy_status(id, waiting, 0), "pending");
    EXPECT_EQ(f.w.status(id), "paused");

    EXPECT_EQ(f.on_job("stop_job", id), "null");
    ASSERT_TRUE(eventually([&] { return f.ends(id) == 1; }));
    EXPECT_EQ(f.w.status(id), "stopped");
    EXPECT_EQ(*f.w.store().copy_status(id, waiting, 0), "pending");
    EXPECT_EQ(f.on_job("stop_job", id), "null");  // the ended runner's control is still in the table
}

TEST(DiscardJob, TakesTheJobOutOfTheQueueFirstSoItNeverRuns) {
    Fixture f;
    const auto id = f.job("CARD", JobSpec().stored("queued"));
    f.enqueue(id);
    f.enqueue(id);
    EXPECT_EQ(f.on_job("discard_job", id), "null");
    EXPECT_TRUE(f.queue().empty());
    EXPECT_EQ(f.w.status(id), "discarded");
    // Nothing is left to start, and a launcher that took the job before the discard (it runs on the
    // caller's thread here, so its return is the end of its work) leaves it alone.
    start_queued(f.w.t.app);
    EXPECT_TRUE(f.queue().empty());
    launch_queued(f.w.t.app, id);
    EXPECT_EQ(f.w.status(id), "discarded");
    EXPECT_FALSE(active_control(*f.w.state, id));
    EXPECT_TRUE(f.w.t.emitter->events().empty());
    EXPECT_EQ(f.call("unfinished_jobs"), "[]");
    EXPECT_NE(f.call("job_history").find("\"status\":\"discarded\""), std::string::npos);
    EXPECT_EQ(f.on_job("discard_job", id), "This job is no longer unfinished");
    // Nothing of the job is deleted.
    EXPECT_EQ(f.w.store().files(id)->size(), 2u);
}

TEST(DiscardJob, RefusesALiveRunnerAndAFinishedOrUnknownJob) {
    Fixture f;
    const auto live = f.job("A", JobSpec().stored("paused"));
    f.table_control(live, true);
    EXPECT_EQ(f.on_job("discard_job", live), "Stop this job before discarding it");
    EXPECT_EQ(f.w.status(live), "paused");

    const auto complete = f.job("B", JobSpec().stored("complete"));
    EXPECT_EQ(f.on_job("discard_job", complete), "This job is no longer unfinished");
    EXPECT_EQ(f.w.status(complete), "complete");
    EXPECT_EQ(f.on_job("discard_job", "0123456789abcdef0123456789abcdef"), "This job is no longer unfinished");

    // A stopped job whose ended runner left its control behind may go.
    const auto stopped = f.job("C", JobSpec().stored("stopped"));
    f.table_control(stopped, false);
    EXPECT_EQ(f.on_job("discard_job", stopped), "null");
}

TEST(ResumeAndRetry, OfAQueuedJobLaunchItOnceAndTakeItOutOfTheQueue) {
    for (const char* command : {"resume_job", "retry_failed"}) {
        Fixture f;
        const auto id = f.job("CARD", JobSpec().stored("queued"));
        f.enqueue(id);
        ASSERT_EQ(f.on_job(command, id), "null") << command;
        EXPECT_TRUE(f.queue().empty()) << command;
        start_queued(f.w.t.app);
        ASSERT_TRUE(eventually([&] { return f.ends(id) == 1; })) << command;
        // A launcher that still had the job in hand (run here on the caller's thread, so its
        // return is the end of its work) must not start it a second time.
        launch_queued(f.w.t.app, id);
        auto control = active_control(*f.w.state, id);
        ASSERT_TRUE(control) << command;
        EXPECT_FALSE(control->running) << command;
        EXPECT_EQ(f.ends(id), 1u) << command;
        EXPECT_EQ(f.w.status(id), "complete") << command;
        EXPECT_TRUE(f.w.events("job-error", id).empty()) << command;
    }
}

TEST(ResumeAndRetry, OfAQueuedJobWhoseSourceIsBusyLeaveItWaiting) {
    Fixture f;
    HeldFile held(f.w.dir / "CARD" / "DCIM" / "IMG_0000.JPG");
    const auto running = f.job("CARD", JobSpec().stored("stopped").holding("DCIM/IMG_0000.JPG"));
    ASSERT_EQ(f.on_job("resume_job", running), "null");
    const auto waiting = f.w.add_job(f.w.dir / "CARD" / "DCIM", {}, JobSpec().stored("queued"));
    f.enqueue(waiting);
    for (const char* command : {"resume_job", "retry_failed"})
        EXPECT_EQ(f.on_job(command, waiting),
                  "Another job is already reading this card or folder. Wait for it to finish, or stop it first.");
    EXPECT_EQ(f.queue(), std::vector<std::string>{waiting});
    EXPECT_EQ(f.w.status(waiting), "queued");
    held.release();
    ASSERT_TRUE(eventually([&] { return f.ends(running) == 1; }));
}

TEST(RetryFailed, AsksALiveRunnerForOneMorePassUntilItIsFinishing) {
    Fixture f;
    const auto id = f.job("CARD", JobSpec().stored("running"));
    auto control = f.table_control(id, true);
    EXPECT_EQ(f.on_job("retry_failed", id), "null");
    EXPECT_EQ(f.on_job("retry_failed", id), "null");
    {
        auto next = control->next_pass.lock();
        EXPECT_TRUE(next->retry);
        EXPECT_FALSE(next->plan);  // no gallery: no plan flags, and the service is never asked
        next->retry = false;
        next->finishing = true;
    }
    EXPECT_EQ(f.on_job("retry_failed", id), "The job is just finishing. Try again in a moment.");
    EXPECT_FALSE(control->next_pass.lock()->retry);
    EXPECT_EQ(f.w.status(id), "running");
    EXPECT_EQ(f.on_job("retry_failed", "0123456789abcdef0123456789abcdef"), "Query returned no rows");

    // A gallery job's request carries the plan flags as a launch would set them: nobody signed in
    // gives no plan, and without the video capability videos are off.
    const auto gallery = f.job("G", JobSpec().stored("running").with_gallery());
    auto gallery_control = f.table_control(gallery, true);
    EXPECT_EQ(f.on_job("retry_failed", gallery), "null");
    auto next = gallery_control->next_pass.lock();
    EXPECT_TRUE(next->retry);
    ASSERT_TRUE(next->plan);
    EXPECT_FALSE(next->plan->raw);
    EXPECT_EQ(next->plan->videos, db::VideoPlan::Off);
    EXPECT_EQ(f.on_job("resume_job", "0123456789abcdef0123456789abcdef"), "Query returned no rows");
}

TEST(RetryFailed, WithoutARunnerResetsTheFailedCopiesAndRelaunches) {
    Fixture f;
    const auto id = f.job("CARD", JobSpec().stored("attention"));
    ASSERT_TRUE(f.w.store().set_copy(id, 0, 0, "failed", std::string("Copy failed")));
    ASSERT_TRUE(f.w.store().set_copy(id, 1, 0, "verified", std::nullopt));
    ASSERT_EQ(f.on_job("retry_failed", id), "null");
    ASSERT_TRUE(eventually([&] { return f.ends(id) == 1; }));
    EXPECT_EQ(f.w.status(id), "complete");
    EXPECT_EQ(*f.w.store().copy_status(id, 0, 0), "verified");
}

TEST(JobLists, AreEmptyWithoutJobs) {
    Fixture f;
    EXPECT_EQ(f.call("unfinished_jobs"), "[]");
    EXPECT_EQ(f.call("job_history"), "[]");
    EXPECT_EQ(f.call("running_job_ids"), "[]");
    EXPECT_EQ(f.call("busy_source", Json{{"source", "/media/me/CARD"}}), "null");
}

TEST(JobLists, UnfinishedJobsLeaveOutTheOpenOnesAndRunningIdsListThem) {
    Fixture f;
    const auto running = f.job("A", JobSpec().stored("running"));
    f.table_control(running, true);
    const auto queued = f.job("B", JobSpec().stored("queued"));
    f.enqueue(queued);
    const auto stopped = f.job("C", JobSpec().stored("stopped"));
    f.table_control(stopped, false);
    f.job("D", JobSpec().stored("complete"));
    EXPECT_EQ(f.call("running_job_ids"), Json::array({running, queued}).dump());
    auto unfinished = Json::parse(f.call("unfinished_jobs"));
    ASSERT_EQ(unfinished.size(), 1u);
    EXPECT_EQ(unfinished[0]["id"], stopped);
    EXPECT_EQ(unfinished[0]["status"], "stopped");
    EXPECT_EQ(Json::parse(f.call("job_history")).size(), 4u);
}

TEST(BusySource, NamesTheRunningJobThatOverlapsTheSourceByWholeComponents) {
    Fixture f;
    const auto named = f.w.add_job(f.w.dir / "vol" / "CARD", {{"a.jpg", "a"}});
    f.w.store().lock()->execute("UPDATE jobs SET job_name = 'Smith wedding' WHERE id = ?1", named).value();
    f.table_control(named, true);
    const auto card = (f.w.dir / "vol" / "CARD").string();
    struct Case {
        std::string source;
        std::string answer;
    } cases[] = {
        {card, R"({"id":")" + named + R"(","name":"Smith wedding"})"},
        {card + "/DCIM/100CANON", R"({"id":")" + named + R"(","name":"Smith wedding"})"},
        {(f.w.dir / "vol").string(), R"({"id":")" + named + R"(","name":"Smith wedding"})"},
        {card + "2", "null"},
        {(f.w.dir / "vol" / "OTHER").string(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(f.call("busy_source", Json{{"source", c.source}}), c.answer) << c.source;

    // Without a job name the gallery title names the job, without either its source label.
    f.table_control(named, false);
    const auto gallery = f.w.add_job(f.w.dir / "G", {{"a.jpg", "a"}}, JobSpec().with_gallery());
    f.table_control(gallery, true);
    EXPECT_EQ(f.call("busy_source", Json{{"source", (f.w.dir / "G").string()}}),
              R"({"id":")" + gallery + R"(","name":"Wedding"})");
    const auto plain = f.w.add_job(f.w.dir / "P", {{"a.jpg", "a"}});
    f.table_control(plain, true);
    EXPECT_EQ(f.call("busy_source", Json{{"source", (f.w.dir / "P").string()}}),
              R"({"id":")" + plain + R"(","name":"P"})");
}

TEST(GetSnapshot, CarriesTheControlsFlagsAndZeroRatesOrTheStoresError) {
    Fixture f;
    const auto id = f.job("CARD", JobSpec().stored("stopped"));
    auto closed = Json::parse(f.on_job("get_snapshot", id));
    EXPECT_EQ(closed["jobId"], id);
    EXPECT_EQ(closed["status"], "stopped");
    EXPECT_EQ(closed["running"], false);
    EXPECT_EQ(closed["paused"], false);
    EXPECT_EQ(closed["offline"], false);
    EXPECT_EQ(closed["destinations"][0]["total"], 2);
    EXPECT_EQ(closed["destinations"][0]["bytesPerSec"], 0.0);

    auto control = f.table_control(id, true);
    control->paused = true;
    auto open = Json::parse(f.on_job("get_snapshot", id));
    EXPECT_EQ(open["running"], true);
    EXPECT_EQ(open["paused"], true);
    EXPECT_EQ(open["uploadBytesPerSec"], 0.0);

    EXPECT_EQ(f.on_job("get_snapshot", "0123456789abcdef0123456789abcdef"), "Query returned no rows");

    // A video still processing at the service asks for its follower and the snapshot still comes.
    f.w.store().lock()->execute("UPDATE files SET video_status = 'processing', video_id = 'v1' WHERE job_id = ?1", id)
        .value();
    EXPECT_EQ(Json::parse(f.on_job("get_snapshot", id))["jobId"], id);
}

}  // namespace
}  // namespace vedeve::jobs
