// The active-job table's readers and the busy-source rule over a real store.
#include <gtest/gtest.h>

#include "jobs/active.hpp"
#include "jobs/job_world.hpp"
#include "pipeline/control.hpp"

namespace vedeve::jobs {
namespace {

using testing::World;

// A plain prefix test would get the CARD2 rows wrong: "/Volumes/CARD2" starts with all 13
// characters of "/Volumes/CARD", but its last component differs. Rows in both orders show that
// either path may be the outer one.
TEST(PathsOverlap, WholeComponentsInEitherDirection) {
    struct Case {
        const char* a;
        const char* b;
        bool overlap;
    } cases[] = {
        {"/Volumes/CARD", "/Volumes/CARD", true},
        {"/Volumes/CARD", "/Volumes/CARD/DCIM/100", true},
        {"/Volumes/CARD/DCIM/100", "/Volumes/CARD", true},
        {"/Volumes/CARD", "/Volumes", true},
        {"/Volumes/CARD", "/Volumes/CARD 2", false},
        {"/Volumes/CARD", "/Volumes/CARD2", false},
        {"/Volumes/CARD2", "/Volumes/CARD", false},
        {"/Volumes/CARD/", "/Volumes//CARD/DCIM", true},  // repeated and trailing separators
        {"/Volumes/card", "/Volumes/CARD", false},        // case-sensitive
        {"/Volumes/CARD/../X", "/Volumes/X", false},      // nothing is resolved
        {"Volumes/CARD", "/Volumes/CARD", false},         // relative stays relative
        {"/", "/media/u/CARD", true},
    };
    for (const auto& c : cases) EXPECT_EQ(paths_overlap(c.a, c.b), c.overlap) << c.a << " | " << c.b;
}

class ActiveTable : public ::testing::Test {
protected:
    World w;

    // Puts a control straight into the table without launching a job. emplace keeps an entry that
    // is already there, so use each id once; otherwise the returned control isn't the one in the
    // table.
    std::shared_ptr<pipeline::Control> enter(const std::string& id, bool running) {
        auto control = std::make_shared<pipeline::Control>(1);
        control->running = running;
        w.state->active.lock()->emplace(id, control);
        return control;
    }
    // Folds success and error into one string, so a test can compare either with a single check.
    std::string free_text(const std::string& source) {
        auto r = source_free(*w.state, source);
        return r ? "free" : r.error().display();
    }
};

TEST_F(ActiveTable, EmptyTableHasNothingRunningAndEverySourceFree) {
    EXPECT_FALSE(job_running(*w.state));
    EXPECT_TRUE(running_jobs(*w.state).empty());
    EXPECT_EQ(active_control(*w.state, "0123456789abcdef0123456789abcdef"), nullptr);
    EXPECT_EQ(free_text("/media/u/CARD"), "free");
}

TEST_F(ActiveTable, RunningAndPausedJobsKeepTheirSourceBusyAndFinishedOnesDoNot) {
    const auto card = w.dir / "Volumes" / "CARD";
    const auto other = w.dir / "Volumes" / "OTHER";
    const auto live = w.add_job(card, {{"DCIM/IMG_0001.JPG", "x"}});
    const auto ended = w.add_job(other, {{"IMG_0002.JPG", "y"}});
    auto live_control = enter(live, true);
    // Pausing leaves the running flag set, and it is that flag which keeps the source busy. The
    // ended job is in the table too, but its flag is false, so its source is free.
    live_control->pause();
    auto ended_control = enter(ended, false);

    EXPECT_TRUE(job_running(*w.state));
    EXPECT_EQ(running_jobs(*w.state), std::vector<std::string>{live});
    // An ended job's control stays reachable until the next launch prunes it.
    EXPECT_EQ(active_control(*w.state, ended), ended_control);
    EXPECT_EQ(active_control(*w.state, live), live_control);

    EXPECT_EQ(free_text(card.string()), kBusySource);
    EXPECT_EQ(free_text((card / "DCIM").string()), kBusySource);
    // The parent folder is busy as well, since importing it would take in the card. CARD2 below
    // only shares the start of its name.
    EXPECT_EQ(free_text((w.dir / "Volumes").string()), kBusySource);
    EXPECT_EQ(free_text((w.dir / "Volumes" / "CARD2").string()), "free");
    EXPECT_EQ(free_text(other.string()), "free");

    // open_jobs lists exactly the running entries, then the queue.
    w.state->queued.lock()->push_back("q");
    // "q" has no row in the store, so the queue is listed by id alone.
    EXPECT_EQ(app::open_jobs(*w.state), (std::vector<std::string>{live, "q"}));
}

// The table still names the job, but its source can no longer be looked up. Even an unrelated path
// then gets the store's error instead of "free", because an overlap can't be ruled out.
TEST_F(ActiveTable, ARunningJobWhoseRowWasDeletedFailsEverySourceTestWithTheStoreError) {
    const auto id = w.add_job(w.dir / "CARD", {{"IMG_0001.JPG", "x"}});
    enter(id, true);
    ASSERT_TRUE(w.store().delete_job(id));
    EXPECT_EQ(free_text("/anything/else"), "Query returned no rows");
}

}  // namespace
}  // namespace vedeve::jobs
