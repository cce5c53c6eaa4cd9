// "cull_handoff" and "sort_cull" through the dispatcher, in process: the background sort thread
// "cull-sort" and its claim, and the sort on the command's own task.
#include <gtest/gtest.h>

#include "cullcmd_test_support.hpp"

namespace vedeve::cullcmdtest {
namespace {

// A finished job with one keeper still in the unsorted folder: sorting is due.
void sorted_job_with_moves(CullWorld& w) {
    // The photo counts as a keeper in the store while its file lies in the unsorted folder, since
    // put is given no place. This mismatch is what makes a sort due.
    w.photo("IMG_0001.CR3", Kind::Raw);
    w.write();
    w.put("IMG_0001.CR3", Kind::Raw);
}

// Waits for the end of a background sort by trying to take its claim. A successful try gives the
// claim straight back, so the next command finds it free. Tests look at the moved files only after
// this, since the thread keeps the claim while it sorts.
bool claim_free(CullWorld& w) {
    return eventually([&] {
        if (!w.state->sorter->claim("job")) return false;
        w.state->sorter->release("job");
        return true;
    });
}

TEST(CullHandoff, ADueSortStartsOneBackgroundThreadAndAnswersWaiting) {
    CullWorld w;
    sorted_job_with_moves(w);
    // Threads labelled cull-sort are held here until release_held, which keeps the claim taken
    // while the second call is made.
    ThreadLog threads({"cull-sort"});
    auto first = w.call("cull_handoff", Json{{"jobId", "job"}});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["state"], "waiting");
    EXPECT_EQ(threads.count("cull-sort"), 1);

    // The thread has not run yet: a second call finds the claim taken and answers as computed.
    auto second = w.call("cull_handoff", Json{{"jobId", "job"}});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)["state"], "sorted");
    EXPECT_EQ(threads.count("cull-sort"), 1);
    // The second answer says sorted although the photo has not moved: that state is the computed
    // one, so only the drive shows whether the sort has run.
    EXPECT_FALSE(fs::exists(w.path("IMG_0001.CR3", Kind::Raw, "selects")));

    // The held thread owns the claim, so it must be let go before claim_free is polled, or the
    // wait could not succeed.
    threads.release_held();
    ASSERT_TRUE(claim_free(w));
    EXPECT_TRUE(fs::exists(w.path("IMG_0001.CR3", Kind::Raw, "selects")));
    auto after = w.call("cull_handoff", Json{{"jobId", "job"}});
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["state"], "sorted");
    EXPECT_EQ(threads.count("cull-sort"), 1);  // nothing left to sort
}

TEST(CullHandoff, AThreadThatCannotStartReleasesTheClaimForTheNextCall) {
    CullWorld w;
    sorted_job_with_moves(w);
    {
        testkit::ThreadStarterSwap refuse(testkit::refuse_thread_start);
        auto refused = w.call("cull_handoff", Json{{"jobId", "job"}});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Couldn't start sorting the working copy");
    }
    ThreadLog threads;
    auto started = w.call("cull_handoff", Json{{"jobId", "job"}});
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ((*started)["state"], "waiting");
    // A claim left behind by the refused start would give the computed answer and no thread, as in
    // the test above. Waiting with one thread proves that it was released.
    EXPECT_EQ(threads.count("cull-sort"), 1);
    ASSERT_TRUE(claim_free(w));
    EXPECT_TRUE(fs::exists(w.path("IMG_0001.CR3", Kind::Raw, "selects")));
}

TEST(CullHandoff, NoCullOrOnlyCloudDrivesAnswersOffAndStartsNothing) {
    for (const bool cloud_only : {false, true}) {
        CullWorld w;
        // Either change goes into the rows and so has to come before write, which stores them.
        if (cloud_only) w.rows.destinations({"cloud:dropbox:/Shoots"});
        else w.rows.cull_off();
        w.photo("IMG_0001.CR3", Kind::Raw);
        w.write();
        ThreadLog threads;
        auto answer = w.call("cull_handoff", Json{{"jobId", "job"}});
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ((*answer)["state"], "off") << cloud_only;
        EXPECT_EQ(threads.count("cull-sort"), 0);
        EXPECT_EQ(threads.count("cull-mirror"), 0);
    }
}

TEST(CullHandoff, WaitingOrSentJobsNeverStartABackgroundSort) {
    // Both jobs still have an unsorted keeper, as in the tests where a sort does start, so the
    // changed column alone holds it back.
    for (const char* sql : {"UPDATE jobs SET status = 'paused'",
                            "UPDATE jobs SET handoff_at = '2026-01-01T00:00:00Z'"}) {
        CullWorld w;
        sorted_job_with_moves(w);
        w.exec(sql);
        ThreadLog threads;
        auto answer = w.call("cull_handoff", Json{{"jobId", "job"}});
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_NE((*answer)["state"], "sorted") << sql;
        EXPECT_EQ(threads.count("cull-sort"), 0) << sql;
    }
}

// The working drive's "Selects" cannot be made (a file stands in its place): the background sort
// moves nothing, drops the failure and releases its claim; the next call starts it again.
TEST(CullHandoff, ABackgroundSortThatFailedIsStartedAgainByTheNextCall) {
    CullWorld w;
    sorted_job_with_moves(w);
    // The photo's parent in this place is the Selects folder itself. A plain file of that name
    // makes creating the folder fail, whatever user runs the test.
    const auto selects = w.path("IMG_0001.CR3", Kind::Raw, "selects").parent_path();
    testkit::write_file(selects, "in the way");
    ThreadLog threads;
    auto first = w.call("cull_handoff", Json{{"jobId", "job"}});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["state"], "waiting");
    ASSERT_TRUE(claim_free(w));
    // The free claim only shows that the thread ended. The photo at its unsorted path shows that
    // the failed sort left it there to be tried again.
    EXPECT_TRUE(fs::exists(w.path("IMG_0001.CR3", Kind::Raw)));

    fs::remove(selects);
    auto again = w.call("cull_handoff", Json{{"jobId", "job"}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["state"], "waiting");
    // The log spans both calls, so 2 means one thread for the failed sort and one for the repeat.
    EXPECT_EQ(threads.count("cull-sort"), 2);
    ASSERT_TRUE(claim_free(w));
    EXPECT_TRUE(fs::exists(w.path("IMG_0001.CR3", Kind::Raw, "selects")));
}

TEST(CullHandoff, TheMirrorStartsWhenDueWhateverTheClaim) {
    CullWorld w;
    const auto selects_drive = w.dir / "selects";
    fs::create_directories(selects_drive);
    w.rows.destinations({w.drive.string(), selects_drive.string()},
                        {db::DestinationRole::Full, db::DestinationRole::Selects});
    sorted_job_with_moves(w);
    // Row and drive are brought to the sorted state by hand, so no sort is due. The copy set to
    // pending on destination 1 below is what gives the mirror something to do.
    ASSERT_TRUE(w.store->set_cull_place("job", 0, "selects"));
    fs::create_directories(w.path("IMG_0001.CR3", Kind::Raw, "selects").parent_path());
    fs::rename(w.path("IMG_0001.CR3", Kind::Raw), w.path("IMG_0001.CR3", Kind::Raw, "selects"));
    w.exec("UPDATE copies SET status = 'pending' WHERE dest_idx = 1");
    ASSERT_TRUE(w.state->sorter->claim("job"));  // a background sort "runs"
    ThreadLog threads({"cull-mirror"});
    auto answer = w.call("cull_handoff", Json{{"jobId", "job"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(threads.count("cull-sort"), 0);
    EXPECT_EQ(threads.count("cull-mirror"), 1);
    w.state->sorter->release("job");
}

TEST(SortCull, AJobAlreadyInLineAnswersSortedAndMovesNothing) {
    CullWorld w;
    w.photo("IMG_0001.JPG", Kind::Jpeg);
    w.photo("IMG_0002.JPG", Kind::Jpeg, "reject");
    w.write();
    const auto keeper = w.put("IMG_0001.JPG", Kind::Jpeg, "selects");
    const auto reject = w.put("IMG_0002.JPG", Kind::Jpeg, "others");
    ASSERT_TRUE(w.store->set_cull_place("job", 0, "selects"));
    ASSERT_TRUE(w.store->set_cull_place("job", 1, "others"));
    const auto before = handofftest::hook_count();
    auto answer = w.call("sort_cull", Json{{"jobId", "job"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["state"], "sorted");
    EXPECT_EQ(handofftest::hook_count(), before + 1);  // it did sort
    EXPECT_EQ(w.folder_names(keeper.parent_path()), std::vector<std::string>{"IMG_0001.JPG"});
    EXPECT_EQ(w.folder_names(reject.parent_path()), std::vector<std::string>{"IMG_0002.JPG"});
    EXPECT_EQ(w.folder_names(w.drive / "Cull job"), (std::vector<std::string>{"Others", "Selects"}));
    EXPECT_EQ(w.place(0), "selects");
    EXPECT_EQ(w.place(1), "others");
}

TEST(SortCull, SortsNowDropsTheCachedPickAndNeverTakesTheClaim) {
    CullWorld w;
    sorted_job_with_moves(w);
    // This view fills the cached pick. The counter read next must rise during sort_cull, which
    // shows that the pick was worked out again and not taken from the cache.
    ASSERT_TRUE(w.call("cull_view", Json{{"jobId", "job"}}));
    const int picks = w.picks->load();
    ASSERT_TRUE(w.state->sorter->claim("job"));  // a background sort "runs": no matter here
    ThreadLog threads;
    auto answer = w.call("sort_cull", Json{{"jobId", "job"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["state"], "sorted");
    EXPECT_GT(w.picks->load(), picks);
    // No wait is needed: the command sorts before it answers, and no cull-sort thread is started.
    EXPECT_TRUE(fs::exists(w.path("IMG_0001.CR3", Kind::Raw, "selects")));
    EXPECT_EQ(threads.count("cull-sort"), 0);
    w.state->sorter->release("job");

    auto unknown = w.call("sort_cull", Json{{"jobId", "nope"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Query returned no rows");
    auto unknown_check = w.call("cull_handoff", Json{{"jobId", "nope"}});
    ASSERT_FALSE(unknown_check);
    EXPECT_EQ(unknown_check.error(), "Query returned no rows");
}

}  // namespace
}  // namespace vedeve::cullcmdtest
