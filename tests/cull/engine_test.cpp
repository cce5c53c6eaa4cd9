/*
 * Exercises the cached pick of a culling job, the rule for when the judge model is expected, and
 * the last step of storing a large preview. The cache tests write a job to a store, take a pick
 * through view_pick, change a row and ask again, so the photo count (three before, four after)
 * tells a reused pick from a new one. Time is a variable in the fixture, so the reuse delay is
 * crossed by adding to it. Where view_pick gets an empty row list, a result with photos must have
 * come from the cache, since no rows give no photos.
 */
#include <thread>

#include <gtest/gtest.h>

#include "cull/engine.hpp"
#include "cull/large_preview.hpp"
#include "cull_test_support.hpp"
#include "models/catalogue.hpp"

using namespace vedeve;
using namespace std::chrono_literals;

namespace {

// An engine over an empty models folder whose clock the test moves.
struct Engine {
    // Declared first because the manager and the library path below are built from it; members are
    // initialised in this order and destroyed in reverse.
    testkit::TempDir dir;
    util::Clock::time_point t{};
    std::shared_ptr<models::Manager> manager = models::Manager::create(dir / "models");
    // The clock lambda reads `t` through `this` at each call, so moving `t` takes effect at once,
    // and the fixture has to stay at the address where it was built.
    std::shared_ptr<cull::Cull> cull = cull::Cull::create(manager, dir / "libonnxruntime.so.1", [this] { return t; });
};

// A job of three analysed photos far apart and one still pending; `ready` finishes the pending one.
struct Scoring {
    culltest::StoreDir s;
    testkit::CullJob job{"j"};

    Scoring() {
        job.photo("a.jpg").at(1).facing(0);
        job.photo("b.jpg").at(2).facing(90);
        job.photo("c.jpg").at(3).facing(180);
        job.photo("d.jpg").at(4).facing(270).pending();
        job.write(*s.store);
    }
    std::vector<db::CullFileRow> rows() { return s.rows("j"); }
    // Changes the stored row only. The cache learns nothing of it until a test invalidates the
    // job, which is what lets the tests see an outdated pick.
    void score_last() {
        job[3].status("done");
        job.rewrite(*s.store, 3);
    }
};

TEST(CullEngine, StartsEmptyWithItsFixedSettings) {
    Engine e;
    EXPECT_EQ(e.cull->runtime_library(), e.dir / "libonnxruntime.so.1");
    // The 1999 ms and 1 ms steps in the next test are cut to this value.
    EXPECT_EQ(e.cull->stale_after(), 2s);
    EXPECT_EQ(e.cull->models(), e.manager);
}

TEST(CullPickCache, AStalePickIsReusedUntilTwoSecondsAfterItWasComputed) {
    Engine e;
    Scoring job;
    const auto first = e.cull->view_pick("j", job.rows());
    EXPECT_EQ(first.photos.size(), 3u);

    job.score_last();
    e.cull->invalidate("j");
    // One millisecond short of the delay: the entry is marked stale and the rows already hold four
    // analysed photos, yet the three-photo pick comes back. One more millisecond makes exactly 2
    // s, which is enough to pick again.
    e.t += 1999ms;
    EXPECT_EQ(e.cull->view_pick("j", job.rows()), first);
    e.t += 1ms;
    const auto second = e.cull->view_pick("j", job.rows());
    EXPECT_EQ(second.photos.size(), 4u);
    // The new pick is fresh again: reused however old it grows until it is marked stale.
    e.t += 1h;
    EXPECT_EQ(e.cull->view_pick("j", {}), second);
}

TEST(CullPickCache, TheDelayCountsFromThePickNotFromTheInvalidation) {
    Engine e;
    Scoring job;
    e.cull->view_pick("j", job.rows());
    // The pick is ten seconds old when it is marked stale, so the next view replaces it at once.
    // Counted from the invalidation, the delay would still return three photos.
    e.t += 10s;
    job.score_last();
    e.cull->invalidate("j");
    EXPECT_EQ(e.cull->view_pick("j", job.rows()).photos.size(), 4u);
}

TEST(CullPickCache, InvalidateNowAlwaysPicksAgain) {
    Engine e;
    Scoring job;
    e.cull->view_pick("j", job.rows());
    job.score_last();
    // The clock has not moved since the first pick, so a plain invalidate would still serve the
    // three-photo pick here.
    e.cull->invalidate_now("j");
    EXPECT_EQ(e.cull->view_pick("j", job.rows()).photos.size(), 4u);
    // Dropping an entry that is not there is harmless.
    e.cull->invalidate_now("other");
}

TEST(CullPickCache, AFreshPickOfRowsReplacesAFreshEntry) {
    Engine e;
    Scoring job;
    e.cull->view_pick("j", job.rows());
    job.score_last();
    const auto fresh = e.cull->pick_rows_fresh("j", job.rows());
    EXPECT_EQ(fresh.photos.size(), 4u);
    // One second after the fresh pick is within the delay, so even a stale mark leaves it in use;
    // the empty row list shows that it was stored.
    e.t += 1s;
    e.cull->invalidate("j");
    EXPECT_EQ(e.cull->view_pick("j", {}), fresh);
}

TEST(CullPickCache, InvalidatingAJobWithoutAnEntryCreatesNone) {
    Engine e;
    Scoring job;
    // Nothing is cached yet. An entry made here would be zero seconds old, and the view could
    // return it in place of the three photos.
    e.cull->invalidate("j");
    EXPECT_EQ(e.cull->view_pick("j", job.rows()).photos.size(), 3u);
}

TEST(CullPickCache, JobsHaveTheirOwnEntries) {
    Engine e;
    Scoring job;
    const auto picked = e.cull->view_pick("j", job.rows());
    EXPECT_TRUE(e.cull->view_pick("other", {}).photos.empty());
    EXPECT_EQ(e.cull->view_pick("j", {}), picked);
}

TEST(CullPickCache, ViewsOnManyThreadsEachGetACompletePick) {
    Engine e;
    Scoring job;
    // Read once before the threads start, so they share a constant list and leave the store alone.
    // The expected pick is computed without the cache.
    const auto rows = job.rows();
    const auto expected = cull_pick::pick(cull::pick_photos(rows));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 50; ++k) {
                // Each thread drops the entry in rounds 0, 7, 14 and so on up to 49, eight times
                // in all, so views race with removals and with each other's new picks.
                if (k % 7 == 0) e.cull->invalidate_now("j");
                if (e.cull->view_pick("j", rows) != expected) ++wrong;
            }
        });
    // The threads hold references to the engine, the rows and the counter, so they must end before
    // those are read for the last time or destroyed.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(CullEngine, TheJudgeIsExpectedWhenReadyOrWhenAllItsFilesAreInPlace) {
    ASSERT_EQ(models::GEMMA.id, "gemma-4-e4b-it@a69f018d");
    // With a single file, "one file missing" would be the same as "nothing downloaded".
    ASSERT_GE(models::GEMMA.files.size(), 2u);
    struct Case {
        const char* name;
        bool ready;
        std::function<void(const std::filesystem::path&)> files;
        bool expected;
    } cases[] = {
        {"nothing downloaded", false, [](const auto&) {}, false},
        {"ready", true, [](const auto&) {}, true},
        {"installed though not ready", false, [](const auto& f) { culltest::place_gemma(f); }, true},
        {"one file missing", false, [](const auto& f) { culltest::place_gemma(f, 1); }, false},
        {"one file of another size", false, [](const auto& f) { culltest::place_gemma(f, {}, 1); }, false},
    };
    for (const auto& c : cases) {
        // A new engine for each case keeps files and a ready state from carrying over to the next.
        Engine e;
        c.files(e.manager->model_folder(models::GEMMA));
        if (c.ready) e.manager->set(models::GEMMA.id, models::ModelState::ready());
        EXPECT_EQ(e.cull->judge_expected(), c.expected) << c.name;
    }
}

TEST(LargePreview, TwoWritersOfTheSameTemporaryNameBothSucceed) {
    testkit::TempDir dir;
    const auto tmp = dir / "7_1600_r0.tmp";
    const auto final_path = dir / "7_1600_r0.jpg";
    auto& fs = platform::real_fs();
    // Both requests write the same temporary name; the first rename takes it away from the second.
    testkit::write_file(tmp, "first");
    testkit::write_file(tmp, "second");
    EXPECT_TRUE(cull::place_large_preview(fs, tmp, final_path));
    // The temporary file is already gone, so this rename fails; the preview standing at the final
    // name makes the call a success all the same.
    EXPECT_TRUE(cull::place_large_preview(fs, tmp, final_path));
    EXPECT_TRUE(std::filesystem::is_regular_file(final_path));
    EXPECT_EQ(testkit::read_file(final_path), "second");
    EXPECT_FALSE(std::filesystem::exists(tmp));
}

TEST(LargePreview, AFileLeftAtTheTemporaryNameIsRemovedWhenThePreviewIsThere) {
    testkit::TempDir dir;
    testkit::write_file(dir / "p.tmp", "late");
    testkit::write_file(dir / "p.jpg", "placed");
    // Passes in the error of a rename that is taken to have failed. A preview already in place
    // wins: its bytes stay, the temporary file goes and the error is dropped.
    auto r = cull::recover_preview_rename(platform::real_fs(), dir / "p.jpg", dir / "p.tmp",
                                          error::IoError::from_errno(EBUSY));
    EXPECT_TRUE(r);
    EXPECT_FALSE(std::filesystem::exists(dir / "p.tmp"));
    EXPECT_EQ(testkit::read_file(dir / "p.jpg"), "placed");
}

TEST(LargePreview, AFolderInThePlaceOfThePreviewFailsWithTheRenameError) {
    testkit::TempDir dir;
    // A file cannot be renamed onto a directory, and the recovery must not take the directory for
    // a finished preview, so EISDIR reaches the caller.
    std::filesystem::create_directories(dir / "p.jpg" / "inside");
    testkit::write_file(dir / "p.tmp", "bytes");
    auto r = cull::place_large_preview(platform::real_fs(), dir / "p.tmp", dir / "p.jpg");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EISDIR);
    // Nothing there at all: the rename's error too.
    auto gone = cull::place_large_preview(platform::real_fs(), dir / "none.tmp", dir / "none.jpg");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, ENOENT);
}

}  // namespace
