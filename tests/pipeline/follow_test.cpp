// One follow cycle of a job's processing videos against the gallery fake, with a real job store
// and a stepped clock: the pauses between polls, what each answer writes, the offline flag of a
// running job, and the quiet limit.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "db/store.hpp"
#include "fakes/folio_fake.hpp"
#include "folio/doded.hpp"
#include "pipeline/follow.hpp"
#include "pipeline/job_fixture.hpp"
#include "util/http.hpp"

namespace vedeve::pipeline {
namespace {

using namespace std::chrono_literals;
using fakes::FolioFake;
using fakes::Reply;
using testing::JobFixture;

constexpr auto kPoll = 1s;  // the stepped clock makes any interval cost nothing

// `extra` is pasted in raw right after the status string, so it must be empty or start with a
// comma, as `,"error":"Unsupported codec"` does; otherwise the body is not valid JSON.
Reply video(const std::string& id, const std::string& status, const std::string& extra = "") {
    return Reply::json(200, R"({"video":{"id":")" + id + R"(","status":")" + status + "\"" + extra + "}}");
}

std::string path_of(const std::string& id) { return "/api/publish/galleries/g1/videos/" + id; }

struct Follow : ::testing::Test {
    FolioFake gallery;
    JobFixture f{1};
    // Null unless a test sets it, and null tells the cycle that the job is not running. The lookup
    // passed to the cycle reads this member at each call, so a test can end the job in the middle
    // of a pause.
    std::shared_ptr<Control> running;  // the job's control while it runs
    // Moves in the fake sleep and nowhere else, so the quiet limit is measured purely in the
    // pauses the cycle asks for.
    util::Clock::time_point now{};
    std::vector<util::Clock::duration> pauses;
    std::function<void()> during_pause;
    int emits = 0;

    void SetUp() override { f.job.gallery = std::make_pair(std::string("g1"), std::string("Wedding")); }

    // Videos "v0", "v1", … processing at the service.
    void create(int videos) {
        // The update below addresses files by their index, so it relies on the store numbering
        // them 0, 1, … in the order they were added.
        for (int i = 0; i < videos; ++i) f.add("clip" + std::to_string(i) + ".mp4", "video");
        f.create();
        for (int i = 0; i < videos; ++i)
            ASSERT_TRUE(f.store->lock()->execute(
                "UPDATE files SET video_status = 'processing', video_id = ? WHERE id = ?", "v" + std::to_string(i), i));
        // Set by hand while videos are still processing, so the cycle starts with a stored job
        // status that does not match its videos. That is where the first emit of a cycle comes
        // from.
        ASSERT_TRUE(f.store->lock()->execute("UPDATE jobs SET status = 'complete'"));
    }
    Result<void> cycle(util::Clock::duration limit = 10800s) {
        // Each call builds a new environment, but the store, the clock, `pauses` and `emits` carry
        // on from the call before.
        auto env = f.env();
        env->server = gallery.base();
        env->token = "tok-1";
        env->folio = std::make_shared<const folio::Doded>();
        env->poll_interval = kPoll;
        FollowClock clock;
        clock.now = [this] { return now; };
        // The pause is recorded first, then the hook runs, then time moves. A hook therefore sees
        // its own pause already counted in `pauses.size()`, and what it changes is in place before
        // the next poll.
        clock.sleep = [this](util::Clock::duration d) {
            pauses.push_back(d);
            if (during_pause) during_pause();
            now += d;
        };
        return follow_processing(*env, f.job.id, limit, [this] { return running; }, [this] { ++emits; }, clock);
    }
    std::string video_of(std::int64_t id) const {
        // COALESCE is needed because joining a NULL error with || would make the whole value NULL;
        // a video without an error reads as "ready|". A failed query returns its error text, which
        // then shows up in the failed comparison.
        auto v = f.store->lock()->query_value<std::string>(
            "SELECT video_status || '|' || COALESCE(video_error, '') FROM files WHERE id = ?", id);
        return v ? *v : v.error().display();
    }
    std::size_t polls(const std::string& id) const { return gallery.requests("GET", path_of(id)).size(); }
};

// Turns multiples of the poll interval into clock durations, cut to whole clock ticks. The factors
// used here are sums of powers of two, so 7.59375 stays exactly 7.59375 s on a nanosecond clock
// and the pauses can be compared for equality.
std::vector<util::Clock::duration> growing(std::initializer_list<double> factors) {
    std::vector<util::Clock::duration> out;
    for (double x : factors) out.push_back(std::chrono::duration_cast<util::Clock::duration>(kPoll * x));
    return out;
}

// Each quiet pause is 1.5 times the one before. After 11.390625 the next would be about 17.09, so
// the cap of twelve intervals takes over.
TEST_F(Follow, QuietPollsSlowDownByHalfUpToTwelveIntervalsAndStopAtTheLimit) {
    create(1);
    gallery.always("GET", path_of("v0"), video("v0", "processing"));
    ASSERT_TRUE(cycle(60s));
    // 1 + 1.5 + 2.25 + 3.375 + 5.0625 + 7.59375 + 11.390625 + 12 + 12 = 55.67 s: the tenth poll
    // comes at 67.67 s, past the limit, so it is never made.
    EXPECT_EQ(pauses, growing({1, 1.5, 2.25, 3.375, 5.0625, 7.59375, 11.390625, 12, 12, 12}));
    // A round polls first and pauses after, so ten pauses go with ten polls. The last poll comes
    // at about 56.17 s, and the pause after it takes the clock to about 68.17 s, beyond the 60 s
    // limit.
    EXPECT_EQ(polls("v0"), pauses.size());
    EXPECT_EQ(video_of(0), "processing|");
    EXPECT_EQ(emits, 1);  // the finished job's status was brought in step once, at the start
}

TEST_F(Follow, AChangeBringsThePauseBackToOneInterval) {
    create(2);
    // Rounds one and two bring no news and are followed by pauses of 1 and 1.5. Round three makes
    // v0 ready, round four polls v1 alone, and round five fails v1, which leaves nothing to
    // follow.
    gallery.reply("GET", path_of("v0"), video("v0", "processing"));
    gallery.reply("GET", path_of("v0"), video("v0", "processing"));
    gallery.reply("GET", path_of("v0"), video("v0", "ready"));
    gallery.reply("GET", path_of("v1"), video("v1", "processing"));
    gallery.reply("GET", path_of("v1"), video("v1", "processing"));
    gallery.reply("GET", path_of("v1"), video("v1", "processing"));
    gallery.reply("GET", path_of("v1"), video("v1", "processing"));
    gallery.reply("GET", path_of("v1"), video("v1", "failed"));
    ASSERT_TRUE(cycle());
    // The pause after the changing poll is the one already due; the next one is back to 1.
    EXPECT_EQ(pauses, growing({1, 1.5, 2.25, 1, 1.5}));
    EXPECT_EQ(video_of(0), "ready|");
    // The failed answer carried no error text, so the follower's own sentence is stored.
    EXPECT_EQ(video_of(1), "failed|VuskFolio couldn't process this video");
    EXPECT_EQ(polls("v0"), 3u);
    EXPECT_EQ(polls("v1"), 5u);
    EXPECT_EQ(emits, 3);  // the first status check, then each change
    EXPECT_EQ(f.status(), "attention");  // the job no longer runs: its status follows the videos
}

TEST_F(Follow, EachAnswerWritesByTheFollowersOwnTable) {
    create(6);
    // The store has this video as processing, so an answer of "uploading" means the service lacks
    // the upload; it becomes a failure that asks for a retry.
    gallery.reply("GET", path_of("v0"), video("v0", "uploading"));
    gallery.reply("GET", path_of("v1"), video("v1", "failed", R"(,"error":"Unsupported codec")"));
    // When the body has a message, that text is stored. The 409 answer below has just a code, so
    // its sentence is chosen by the code instead.
    gallery.reply("GET", path_of("v2"), Reply::json(403, R"({"error":"video_requires_paid_plan","message":"Upgrade"})"));
    gallery.reply("GET", path_of("v3"), Reply::json(409, R"({"error":"video_not_enabled"})"));
    gallery.reply("GET", path_of("v4"), Reply::json(422, R"({"message":"Broken."})"));
    // A video object without the outer "video" key is understood as well.
    gallery.reply("GET", path_of("v5"), Reply::json(200, R"({"id":"v5","status":"ready"})"));
    ASSERT_TRUE(cycle());
    EXPECT_EQ(video_of(0), "failed|VuskFolio is still waiting for this upload. Retry to send it again.");
    EXPECT_EQ(video_of(1), "failed|Unsupported codec");
    EXPECT_EQ(video_of(2), "failed|Upgrade");
    EXPECT_EQ(video_of(3), "failed|Video isn't enabled on your VuskFolio yet.");
    EXPECT_EQ(video_of(4), "failed|Broken.");
    EXPECT_EQ(video_of(5), "ready|");
    auto upgrade = f.store->lock()->query_value<std::optional<std::string>>("SELECT video_upgrade_url FROM files WHERE id = 2");
    // The outer check says the query worked, the inner one that the column is NULL: the refusal
    // gave no upgrade address, so none is stored.
    ASSERT_TRUE(upgrade);
    EXPECT_FALSE(*upgrade);
    // One round settled all six videos, so the cycle ends after the single pause that follows it.
    EXPECT_EQ(pauses.size(), 1u);
}

TEST_F(Follow, ANotFoundOrSignedOutAnswerEndsTheCycleAndLeavesTheOtherVideos) {
    create(2);
    // The second turn can reuse the same rows because the first wrote nothing to them. Ending at
    // v0 means v1 is not even asked, although a "ready" answer is waiting for it.
    for (int status : {404, 401}) {
        SCOPED_TRACE(status);
        gallery.reply("GET", path_of("v0"), Reply::json(status, R"({"error":"not_found"})"));
        gallery.reply("GET", path_of("v1"), video("v1", "ready"));
        ASSERT_TRUE(cycle());
        EXPECT_EQ(video_of(0), "processing|");
        EXPECT_EQ(video_of(1), "processing|");
        EXPECT_EQ(polls("v1"), 0u);
        // Empties the request log, so the zero polls expected of v1 are counted afresh for the
        // next status.
        gallery.clear_log();
    }
}

TEST_F(Follow, AnUnreachableServiceMarksTheRunningJobOfflineUntilTheNextAnswer) {
    create(1);
    running = f.control();
    // A 503 leaves the video processing and just raises the flag. The hook runs after each round's
    // poll, so it records what that round's answer did to the flag.
    gallery.reply("GET", path_of("v0"), Reply::json(503, "{}"));
    gallery.reply("GET", path_of("v0"), video("v0", "processing"));
    gallery.reply("GET", path_of("v0"), Reply::json(503, "{}"));
    std::vector<bool> offline;
    during_pause = [&] {
        offline.push_back(running->offline.load());
        if (offline.size() == 3) running->running = false;  // the job ends; the flag must not stay
    };
    // Used once the three queued answers are gone, so the fourth round finds the video ready and
    // clears the flag although the job has ended by then.
    gallery.always("GET", path_of("v0"), video("v0", "ready"));
    ASSERT_TRUE(cycle());
    EXPECT_EQ(offline, (std::vector<bool>{true, false, true, false}));
    EXPECT_FALSE(running->offline.load());
    EXPECT_EQ(video_of(0), "ready|");
}

TEST_F(Follow, ARunningJobWithoutProcessingVideosIsWatchedAndAStoppedOneEndsTheCycle) {
    create(1);
    ASSERT_TRUE(f.store->lock()->execute("UPDATE files SET video_status = 'uploading'"));
    ASSERT_TRUE(f.store->lock()->execute("UPDATE jobs SET status = 'attention'"));
    running = f.control();
    // The video becomes processing during the second pause, so round three is the first to poll it
    // and finds it ready. Dropping the control in the third pause then leaves neither a running
    // job nor a processing video, and the cycle ends.
    during_pause = [&] {
        if (pauses.size() == 2)
            (void)f.store->lock()->execute("UPDATE files SET video_status = 'processing'");
        if (pauses.size() == 3) running.reset();
    };
    gallery.always("GET", path_of("v0"), video("v0", "ready"));
    ASSERT_TRUE(cycle(2s));  // a limit that only a quiet period with processing videos could reach
    EXPECT_EQ(video_of(0), "ready|");
    EXPECT_EQ(polls("v0"), 1u);
    EXPECT_GE(emits, 1);
}

}  // namespace
}  // namespace vedeve::pipeline
