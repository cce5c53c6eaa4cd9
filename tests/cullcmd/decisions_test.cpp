// "cull_view", "set_cull_state" and "set_cull_rotate" through the dispatcher, in process, on a
// culled job built from store rows with its files on a working drive in a temporary folder.
#include <gtest/gtest.h>

#include <future>

#include "cullcmd_test_support.hpp"

namespace vedeve::cullcmdtest {
namespace {

// One photo the AI proposes as a keeper, with no decision of the user's.
void keeper_by_ai(CullWorld& w, const std::string& rel, Kind kind = Kind::Jpeg) {
    w.rows.photo(rel).kind(kind).at(1).facing(0).face(0.3, 10);
}

TEST(CullDecisions, ADecisionIsStoredAndShownAndClearingItGivesThePhotoBackToTheAi) {
    CullWorld w;
    keeper_by_ai(w, "IMG_0001.JPG");
    w.write();
    w.exec("UPDATE jobs SET status = 'running'");  // waiting: nothing is sorted here

    auto view = w.call("set_cull_state", Json{{"jobId", "job"}, {"fileId", 0}, {"state", "reject"}});
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(w.override_of(0), "reject");
    auto photo = CullWorld::photo_of(*view, 0);
    EXPECT_EQ(photo["state"], "reject");
    EXPECT_EQ(photo["aiState"], "keeper");
    EXPECT_EQ(photo["overridden"], true);

    // null and a missing key both clear the decision.
    for (const Json& args : {Json{{"jobId", "job"}, {"fileId", 0}, {"state", nullptr}}, Json{{"jobId", "job"}, {"fileId", 0}}}) {
        ASSERT_TRUE(w.call("set_cull_state", Json{{"jobId", "job"}, {"fileId", 0}, {"state", "look"}}));
        EXPECT_EQ(w.override_of(0), "look");
        auto cleared = w.call("set_cull_state", args);
        ASSERT_TRUE(cleared) << cleared.error();
        EXPECT_EQ(w.override_of(0), std::nullopt) << args.dump();
        photo = CullWorld::photo_of(*cleared, 0);
        EXPECT_EQ(photo["state"], "keeper");
        EXPECT_EQ(photo["overridden"], false);
    }

    // Storing the AI's own proposal still stores it; the view shows no override.
    auto same = w.call("set_cull_state", Json{{"jobId", "job"}, {"fileId", 0}, {"state", "keeper"}});
    ASSERT_TRUE(same);
    EXPECT_EQ(w.override_of(0), "keeper");
    EXPECT_EQ(CullWorld::photo_of(*same, 0)["overridden"], false);
}

TEST(CullDecisions, RefusedArgumentsStoreNothingAndUnknownIdsAnswerAsTheStoreDoes) {
    CullWorld w;
    keeper_by_ai(w, "IMG_0001.JPG");
    w.write();

    for (const Json& args : {Json{{"jobId", "job"}, {"fileId", 0}, {"state", "keep"}},
                             Json{{"jobId", "job"}, {"fileId", 0}, {"state", "Reject"}},
                             Json{{"jobId", "job"}, {"fileId", "0"}, {"state", "reject"}}}) {
        auto refused = w.call("set_cull_state", args);
        ASSERT_FALSE(refused) << args.dump();
        EXPECT_TRUE(refused.error().starts_with("invalid args")) << refused.error();
    }
    EXPECT_EQ(w.override_of(0), std::nullopt);

    // An unknown photo of a known job changes nothing and answers the job's view.
    auto unknown_file = w.call("set_cull_state", Json{{"jobId", "job"}, {"fileId", 99}, {"state", "reject"}});
    ASSERT_TRUE(unknown_file) << unknown_file.error();
    EXPECT_EQ(unknown_file->at("photos").size(), 1u);
    EXPECT_EQ(w.override_of(0), std::nullopt);

    for (const char* name : {"set_cull_state", "set_cull_rotate", "cull_view"}) {
        Json args{{"jobId", "nope"}, {"fileId", 0}, {"state", "reject"}, {"rotate", 1}};
        auto unknown_job = w.call(name, args);
        ASSERT_FALSE(unknown_job) << name;
        EXPECT_EQ(unknown_job.error(), "Query returned no rows") << name;
    }
}

TEST(CullDecisions, AJobWhoseCullIsOffStoresTheDecisionAndAnswersTheView) {
    CullWorld w;
    w.rows.cull_off();
    w.rows.photo("IMG_0001.JPG");
    w.write();
    const auto before = handofftest::hook_count();
    auto view = w.call("set_cull_state", Json{{"jobId", "job"}, {"fileId", 0}, {"state", "reject"}});
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(w.override_of(0), "reject");
    EXPECT_TRUE(view->contains("photos"));
    // No status and no sort: the sort always tells photo search, and it was not told.
    EXPECT_EQ(handofftest::hook_count(), before);
}

TEST(CullDecisions, RotationsKeepTheirTwoLowBitsAndOutOfRangeIsRefused) {
    CullWorld w;
    keeper_by_ai(w, "IMG_0001.JPG");
    w.write();
    const auto rotate = [&] { return w.value("SELECT rotate FROM files WHERE job_id = 'job' AND id = 0"); };
    const struct {
        int given;
        std::int64_t stored;
    } cases[] = {{5, 1}, {4, 0}, {3, 3}, {255, 3}, {2, 2}};
    for (const auto& c : cases) {
        auto view = w.call("set_cull_rotate", Json{{"jobId", "job"}, {"fileId", 0}, {"rotate", c.given}});
        ASSERT_TRUE(view) << view.error();
        EXPECT_EQ(rotate(), c.stored) << c.given;
        EXPECT_TRUE(view->contains("photos"));
    }
    for (const Json& bad : {Json(256), Json(-1), Json(1.5)}) {
        auto refused = w.call("set_cull_rotate", Json{{"jobId", "job"}, {"fileId", 0}, {"rotate", bad}});
        ASSERT_FALSE(refused) << bad.dump();
        EXPECT_TRUE(refused.error().starts_with("invalid args")) << refused.error();
    }
    EXPECT_EQ(rotate(), 2);
}

TEST(CullDecisions, ARotationKeepsTheCachedPickAndADecisionDropsIt) {
    CullWorld w;
    keeper_by_ai(w, "IMG_0001.JPG");
    keeper_by_ai(w, "IMG_0002.JPG");
    w.write();
    w.exec("UPDATE jobs SET status = 'running'");
    ASSERT_TRUE(w.call("cull_view", Json{{"jobId", "job"}}));
    const int first = w.picks->load();
    ASSERT_GE(first, 1);
    ASSERT_TRUE(w.call("cull_view", Json{{"jobId", "job"}}));
    EXPECT_EQ(w.picks->load(), first);  // cached
    ASSERT_TRUE(w.call("set_cull_rotate", Json{{"jobId", "job"}, {"fileId", 1}, {"rotate", 1}}));
    EXPECT_EQ(w.picks->load(), first);
    ASSERT_TRUE(w.call("set_cull_state", Json{{"jobId", "job"}, {"fileId", 1}, {"state", "reject"}}));
    EXPECT_EQ(w.picks->load(), first + 1);
}

// On a sorted job the decision has moved the photo on the drive before the answer comes; on a
// waiting job nothing moves and nothing is sorted.
TEST(CullDecisions, ADecisionOnASortedJobSortsTheWorkingCopyAgainBeforeItAnswers) {
    CullWorld w;
    w.photo("IMG_0001.CR3", Kind::Raw);
    w.photo("IMG_0002.JPG", Kind::Jpeg);
    w.write();
    w.put("IMG_0001.CR3", Kind::Raw);
    w.put("IMG_0002.JPG", Kind::Jpeg);
    ASSERT_TRUE(w.call("sort_cull", Json{{"jobId", "job"}}));
    ASSERT_TRUE(fs::exists(w.path("IMG_0001.CR3", Kind::Raw, "selects")));

    auto view = w.call("set_cull_state", Json{{"jobId", "job"}, {"fileId", 0}, {"state", "reject"}});
    ASSERT_TRUE(view) << view.error();
    EXPECT_TRUE(fs::exists(w.path("IMG_0001.CR3", Kind::Raw, "others")));
    EXPECT_FALSE(fs::exists(w.path("IMG_0001.CR3", Kind::Raw, "selects")));
    EXPECT_EQ(w.place(0), "others");

    // A rotation of a sorted job sorts too: a decision stored behind the commands' back is followed.
    w.exec("UPDATE files SET cull_override = 'reject' WHERE job_id = 'job' AND id = 1");
    ASSERT_TRUE(w.call("set_cull_rotate", Json{{"jobId", "job"}, {"fileId", 1}, {"rotate", 1}}));
    EXPECT_EQ(w.place(1), "others");
    EXPECT_TRUE(fs::exists(w.path("IMG_0002.JPG", Kind::Jpeg, "others")));

    // While the job waits (running again), a decision moves nothing.
    w.exec("UPDATE jobs SET status = 'running'");
    const auto before = handofftest::hook_count();
    ASSERT_TRUE(w.call("set_cull_state", Json{{"jobId", "job"}, {"fileId", 0}, {"state", "keeper"}}));
    EXPECT_EQ(w.override_of(0), "keeper");
    EXPECT_TRUE(fs::exists(w.path("IMG_0001.CR3", Kind::Raw, "others")));
    EXPECT_EQ(w.place(0), "others");
    EXPECT_EQ(handofftest::hook_count(), before);
}

// What a decision does on the drive before it answers, by the job's hand-off state. A sorted job's
// photo moves and its sidecar follows; a sent job's photo stays where it was handed off but its
// sidecar (which the editor reads) takes the decision at once; a waiting job keeps both as they were.
TEST(CullDecisions, ADecisionOnASortedOrSentJobReachesTheDriveAndOnAWaitingJobWaits) {
    enum class State { Sorted, Sent, Waiting };
    struct Case {
        State state;
        const char* what;
        std::string folder;   // where the photo is after the decision
        std::string sidecar;  // the state its sidecar there records
    };
    const std::vector<Case> cases = {
        {State::Sorted, "sorted", "others", "reject"},
        {State::Sent, "sent", "selects", "reject"},
        {State::Waiting, "waiting", "selects", "keeper"},
    };
    for (const auto& c : cases) {
        CullWorld w;
        w.photo("IMG_0001.CR3", Kind::Raw);
        w.write();
        w.put("IMG_0001.CR3", Kind::Raw);
        ASSERT_TRUE(w.call("sort_cull", Json{{"jobId", "job"}})) << c.what;
        ASSERT_TRUE(fs::exists(w.path("IMG_0001.CR3", Kind::Raw, "selects"))) << c.what;
        if (c.state == State::Sent) {
            ASSERT_TRUE(w.store->set_handoff_at("job", std::string("2026-01-02T03:04:05Z")));
        }
        if (c.state == State::Waiting) w.exec("UPDATE jobs SET status = 'running'");

        auto view = w.call("set_cull_state", Json{{"jobId", "job"}, {"fileId", 0}, {"state", "reject"}});
        ASSERT_TRUE(view) << c.what << ": " << view.error();
        EXPECT_EQ(w.override_of(0), "reject") << c.what;
        const auto photo = w.path("IMG_0001.CR3", Kind::Raw, c.folder);
        EXPECT_TRUE(fs::exists(photo)) << c.what << ": the photo is not in " << c.folder;
        EXPECT_EQ(w.place(0), c.folder) << c.what;
        const auto sidecar = photo.parent_path() / "IMG_0001.xmp";
        ASSERT_TRUE(fs::exists(sidecar)) << c.what;
        EXPECT_NE(testkit::read_file(sidecar).find("vusk:State=\"" + c.sidecar + "\""), std::string::npos)
            << c.what << ": the sidecar does not record " << c.sidecar << "\n"
            << testkit::read_file(sidecar);
    }
}

// Decisions race each other and a background sort of the same job: whatever order the moves take,
// no photo is lost or doubled, and each keeps its bytes.
TEST(CullDecisions, ConcurrentDecisionsBesideABackgroundSortLoseAndDoubleNothing) {
    CullWorld w;
    const int photos = 12;
    std::vector<std::string> rels;
    for (int i = 0; i < photos; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.CR3", i + 1);
        rels.push_back(name);
        w.photo(name, Kind::Raw, i % 2 == 0 ? "keeper" : "reject");
    }
    w.write();
    std::vector<std::string> hashes;
    for (int i = 0; i < photos; ++i) hashes.push_back(handofftest::xxh128(w.put(rels[i], Kind::Raw, std::nullopt, rels[i] + std::string(4096, 'x'))));

    auto handoff = w.call("cull_handoff", Json{{"jobId", "job"}});  // starts "cull-sort"
    ASSERT_TRUE(handoff) << handoff.error();
    auto first = std::async(std::launch::async, [&] {
        return w.call("set_cull_state", Json{{"jobId", "job"}, {"fileId", 1}, {"state", "keeper"}});
    });
    auto second = std::async(std::launch::async, [&] {
        return w.call("set_cull_state", Json{{"jobId", "job"}, {"fileId", 2}, {"state", "reject"}});
    });
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    ASSERT_TRUE(eventually([&] {
        if (!w.state->sorter->claim("job")) return false;
        w.state->sorter->release("job");
        return true;
    }));

    for (int i = 0; i < photos; ++i) {
        int found = 0;
        for (const auto& place : {std::optional<std::string>(), std::optional<std::string>("selects"),
                                  std::optional<std::string>("others")}) {
            const auto p = w.path(rels[i], Kind::Raw, place);
            if (!fs::exists(p)) continue;
            ++found;
            EXPECT_EQ(handofftest::xxh128(p), hashes[i]) << p;
        }
        EXPECT_EQ(found, 1) << rels[i];
    }
    // A last sort settles the places the racing sorts left.
    auto settled = w.call("sort_cull", Json{{"jobId", "job"}});
    ASSERT_TRUE(settled) << settled.error();
    EXPECT_TRUE(fs::exists(w.path(rels[1], Kind::Raw, "selects")));
    EXPECT_TRUE(fs::exists(w.path(rels[2], Kind::Raw, "others")));
}

}  // namespace
}  // namespace vedeve::cullcmdtest
