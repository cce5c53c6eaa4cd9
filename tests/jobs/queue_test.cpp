// The job queue with real jobs: waiting behind a busy card, starting when it is free, losing a
// launch race, and the launcher's handling of jobs stopped, discarded or already running
// meanwhile and of launches that fail.
#include <gtest/gtest.h>

#include <thread>

#include "jobs/active.hpp"
#include "jobs/job_world.hpp"
#include "jobs/launch.hpp"
#include "jobs/queue.hpp"
#include "pipeline/control.hpp"
#include "support/testkit.hpp"
#include "support/waits.hpp"
#include "util/named_thread.hpp"

namespace vedeve::jobs {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::HeldFile;
using testing::JobSpec;
using testing::World;

std::vector<std::string> queue_of(World& w) { return *w.state->queued.lock(); }

// A control in the table, as a live runner leaves it, without a runner or ticker behind it.
std::shared_ptr<pipeline::Control> enter_running(World& w, const std::string& id) {
    auto control = std::make_shared<pipeline::Control>(1);
    w.state->active.lock()->emplace(id, control);
    return control;
}

TEST(Queue, StartingAnEmptyQueueDoesNothing) {
    World w;
    // It takes its jobs from the queue before it returns: with none taken, no launcher exists to
    // do anything later.
    start_queued(w.t.app);
    EXPECT_TRUE(w.t.emitter->events().empty());
    EXPECT_TRUE(w.state->active.lock()->empty());
}

TEST(Queue, AJobWaitsBehindARunningJobOnTheSameCardAndStartsWhenItEnds) {
    World w;
    const auto card = w.dir / "CARD";
    HeldFile held(card / "IMG_0001.JPG");
    const auto first = w.add_job(card, {}, JobSpec().holding("IMG_0001.JPG"));
    ASSERT_TRUE(launch(w.t.app, *w.state, first, std::nullopt));
    const auto other_card = w.add_job(w.dir / "OTHER", {{"IMG_0003.JPG", "c"}}, JobSpec().stored("queued"));
    const auto same_card = w.add_job(card / "DCIM", {{"IMG_0002.JPG", "b"}}, JobSpec().stored("queued"));
    append(*w.state, same_card);
    append(*w.state, other_card);

    start_queued(w.t.app);
    ASSERT_TRUE(eventually([&] { return w.status(other_card) == "complete"; }));
    EXPECT_EQ(queue_of(w), std::vector<std::string>{same_card});
    EXPECT_EQ(w.status(same_card), "queued");
    EXPECT_TRUE(w.events("job-progress", same_card).empty());

    held.release();
    ASSERT_TRUE(eventually([&] { return w.status(same_card) == "complete"; }));
    EXPECT_TRUE(queue_of(w).empty());
    EXPECT_TRUE(w.events("job-error", same_card).empty());
}

TEST(Queue, TwoWaitingJobsOnOneCardRunOneAfterTheOther) {
    World w;
    const auto card = w.dir / "CARD";
    const auto a = w.add_job(card, {{"IMG_0001.JPG", std::string(200000, 'a')}}, JobSpec().stored("queued"));
    const auto b = w.add_job(card, {{"IMG_0002.JPG", std::string(200000, 'b')}}, JobSpec().stored("queued"));
    append(*w.state, a);
    append(*w.state, b);
    start_queued(w.t.app);
    ASSERT_TRUE(eventually([&] { return w.status(a) == "complete" && w.status(b) == "complete"; }));
    EXPECT_TRUE(queue_of(w).empty());
    EXPECT_TRUE(w.t.emitter->events().size() >= 2u);
    for (const auto& e : w.t.emitter->events()) EXPECT_NE(e.name, "job-error");
}

TEST(Queue, AJobThatLostTheRaceStartsEvenWhenTheHolderEndedBeforeItWasBackInTheQueue) {
    World w;
    const auto card = w.dir / "CARD";
    const auto holder = w.add_job(card, {{"IMG_0001.JPG", "a"}}, JobSpec().stored("complete"));
    const auto waiting = w.add_job(card, {{"IMG_0002.JPG", "b"}}, JobSpec().stored("queued"));
    auto control = enter_running(w, holder);
    std::thread launcher;
    {
        // The launcher finds the card busy and then waits for the queue's lock; meanwhile the
        // holder ends, and its own start of the queue has come and gone.
        auto queue = w.state->queued.lock();
        launcher = std::thread([&] { launch_queued(w.t.app, waiting); });
        util::name_thread(launcher, "queue-launcher");
        EXPECT_TRUE(testkit::wait_until_blocked(0, "queue-launcher", testkit::Wait::UntimedLock))
            << "the launcher never waited for the queue";
        control->running = false;
    }
    launcher.join();
    ASSERT_TRUE(eventually([&] { return w.status(waiting) == "complete"; }));
    EXPECT_TRUE(queue_of(w).empty());
}

TEST(Queue, TheLauncherLeavesJobsThatAreNoLongerWaiting) {
    World w;
    struct Case {
        const char* status;
        bool running;  // resumed meanwhile: its runner is alive
    } cases[] = {{"stopped", false}, {"discarded", false}, {"queued", true}, {"running", true}};
    for (const auto& c : cases) {
        const auto id = w.add_job(w.dir / c.status, {{"IMG_0001.JPG", "a"}}, JobSpec().stored(c.status));
        std::shared_ptr<pipeline::Control> live = c.running ? enter_running(w, id) : nullptr;
        launch_queued(w.t.app, id);
        EXPECT_EQ(w.status(id), c.status);
        EXPECT_EQ(active_control(*w.state, id), live);
        EXPECT_TRUE(queue_of(w).empty());
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(w.t.emitter->events().empty());
}

TEST(Queue, AGalleryJobStartedSignedOutIsStoppedAndReported) {
    World w;
    const auto id = w.add_job(w.dir / "CARD", {{"IMG_0001.JPG", "a"}}, JobSpec().stored("queued").with_gallery());
    append(*w.state, id);
    start_queued(w.t.app);
    ASSERT_TRUE(eventually([&] { return !w.events("job-error", id).empty(); }));
    EXPECT_EQ(w.status(id), "stopped");
    auto events = w.t.emitter->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "job-progress");
    EXPECT_EQ(events[0].payload["status"], "stopped");
    EXPECT_FALSE(events[0].payload["running"].get<bool>());
    EXPECT_EQ(events[1].name, "job-error");
    EXPECT_EQ(json::write(events[1].payload), R"({"jobId":")" + id + R"(","message":"Sign in to VuskFolio first"})");
    EXPECT_TRUE(queue_of(w).empty());
}

TEST(Queue, AWaitingJobWhoseRowIsGoneStaysAndIsNeverReported) {
    World w;
    const auto id = w.add_job(w.dir / "CARD", {{"IMG_0001.JPG", "a"}}, JobSpec().stored("queued"));
    ASSERT_TRUE(w.store().lock()->execute("DELETE FROM jobs WHERE id = ?1", id));
    append(*w.state, id);
    start_queued(w.t.app);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(queue_of(w), std::vector<std::string>{id});
    EXPECT_TRUE(w.t.emitter->events().empty());
}

}  // namespace
}  // namespace vedeve::jobs
