/*
 * Checks how stored job rows become the view of a cull: its counts, stacks, photos and model
 * states. Each test builds a job, writes it to a fresh store and asks for the view through an
 * engine that keeps its pick between calls. A test that changes a photo's signals therefore calls
 * invalidate_now before it looks again, unless the outdated pick is what it tests. Asking for a
 * view can also write: once no photo is pending, it stores the scored time, and the done time when
 * no verdict is awaited. The tests read those times back from the database file.
 */
#include <gtest/gtest.h>

#include "cull/engine.hpp"
#include "cull/view.hpp"
#include "cull_test_support.hpp"
#include "llama/llama.hpp"

using namespace vedeve;

namespace {

// A store, an engine over an empty models folder and a previews folder.
struct ViewFixture {
    // Declared first because the members below are built from its folder, and members are
    // initialised in order of declaration. It is also destroyed last.
    culltest::StoreDir s;
    std::shared_ptr<models::Manager> manager = models::Manager::create(s.dir / "models");
    // Shares the manager, so a model state set through manager in a test shows up in the next
    // view.
    std::shared_ptr<cull::Cull> engine = cull::Cull::create(manager, {});
    std::filesystem::path previews = s.dir / "previews";

    // An error becomes an exception, which fails the test at once. A test that expects an error
    // calls cull::view itself.
    cull::CullView view(const std::string& job = "job") {
        auto v = cull::view(*engine, *s.store, previews, job);
        if (!v) throw std::runtime_error(v.error().display());
        return *v;
    }
    std::string json(const std::string& job = "job") { return json::write(cull::to_json(view(job))); }
    // The content is no real JPEG. The view only needs the file to be there.
    void thumb(const std::string& job, std::int64_t id) {
        std::filesystem::create_directories(previews / job / "cull");
        testkit::write_file(thumb_path(job, id), "jpeg");
    }
    std::filesystem::path thumb_path(const std::string& job, std::int64_t id) {
        return previews / job / "cull" / (std::to_string(id) + ".jpg");
    }
    // The job's three cull times as the sqlite3 command reads them from the database file.
    std::string times_on_disk(const std::string& job = "job") {
        // A separate process sees only what was really committed. quote() gives NULL for a missing
        // time and puts a present one in single quotes; the columns are joined by "|" and the line
        // ends with a newline. The sqlite3 command must be installed.
        return testkit::run_capture("sqlite3 '" + (s.dir / "vedeve.db").string() +
                                    "' \"SELECT quote(cull_started_at), quote(cull_scored_at), quote(cull_done_at) "
                                    "FROM jobs WHERE id = '" + job + "'\"");
    }
    void exec(const std::string& sql) { s.exec(sql); }
    // Puts the judge's files in its model folder. From then on the view holds the done time back
    // while a verdict is awaited.
    void install_judge() { culltest::place_gemma(manager->model_folder(models::GEMMA)); }
};

// Searches by id because the list leaves out photos without a result, so an id is not an index.
// The reference points into the given view, which must outlive it.
const cull::CullPhoto& photo(const cull::CullView& v, std::int64_t id) {
    for (const auto& p : v.photos)
        if (p.id == id) return p;
    throw std::runtime_error("photo " + std::to_string(id) + " is not listed");
}

// Four photos cover the main cases: judged, duplicate with an override, pending, and failed. All
// four are counted, but only the first two are listed. Field order and number format are part of
// the check, so a new or moved field has to be changed here too.
TEST(CullView, FixtureJobAsExactBytes) {
    ViewFixture f;
    testkit::CullJob job;
    auto& first = job.photo("DCIM/100CANON/IMG_0001.JPG").at(1700000000).size(6000, 4000).facing(0).face(0.2, 10, 0, 0.5f);
    auto& s = *first.signals();
    s.camera = "Canon EOS R5";
    s.lens = "RF24-70mm F2.8 L IS USM";
    s.focal_mm = 35;
    s.f_number = 2.8;
    s.exposure = "1/250";
    s.iso = 400;
    // The values go by position: moment, people count, keep score, issues and reason come first,
    // the status last. They appear in the JSON under separate names.
    first.judge({"ceremony", 2, 9, {"slight tilt"}, "Sharp, warm light", {}, "done"});
    // The shown name is the last part of dest_rel, not of the source path. Rotation 5 is shown as
    // 1, since four quarter turns make a full one. The override makes this photo a keeper while
    // aiState stays "similar", and the counts follow the shown state: 2 keepers, 0 similar.
    job.photo("DCIM/100CANON/IMG_0002.JPG").dest_rel("Wedding/Ceremony 2.jpg").facing(5).face(0.2, 10).rotate(5)
        .override_state("keeper");
    job.photo("DCIM/100CANON/IMG_0003.JPG").pending();
    job.photo("DCIM/100CANON/IMG_0004.JPG").status("failed").no_signals();
    job.write(*f.s.store);
    f.exec("UPDATE jobs SET cull_started_at = '2024-05-01T09:30:00Z'");
    // Only photo 0 gets a thumbnail, so photo 1 must show null.
    f.thumb("job", 0);

    const std::string thumb = f.thumb_path("job", 0).string();
    EXPECT_EQ(f.json(),
              R"({"counts":{"photos":4,"scored":2,"keepers":2,"look":0,"similar":0,"reject":0,"pending":1,"failed":1,)"
              R"("judged":1,"judging":0,"startedAt":"2024-05-01T09:30:00Z","scoredAt":null,"doneAt":null,)"
              R"("judgeOnGpu":false},)"
              R"("stacks":[{"id":0,"photoIds":[0,1],"bestId":0,"keeperIds":[0,1]}],)"
              R"("photos":[{"id":0,"name":"IMG_0001.JPG","thumb":")" + thumb + R"(","capturedAt":1700000000,)"
              R"("camera":"Canon EOS R5","state":"keeper","aiState":"keeper","overridden":false,"stackId":0,)"
              R"("reasons":[],"faces":1,"score":1.9,"moment":"ceremony","why":"Sharp, warm light","keepScore":9,)"
              R"("issues":["slight tilt"],"peopleCount":2,"judgeStatus":"done","width":6000,"height":4000,"rotate":0,)"
              R"("lens":"RF24-70mm F2.8 L IS USM","focalMm":35.0,"fNumber":2.8,"exposure":"1/250","iso":400},)"
              R"({"id":1,"name":"Ceremony 2.jpg","thumb":null,"capturedAt":null,"camera":null,"state":"keeper",)"
              R"("aiState":"similar","overridden":true,"stackId":0,"reasons":["duplicate"],"faces":1,"score":1.0,)"
              R"("moment":null,"why":null,"keepScore":null,"issues":[],"peopleCount":null,"judgeStatus":"none",)"
              R"("width":0,"height":0,"rotate":1,"lens":null,"focalMm":null,"fNumber":null,"exposure":null,)"
              R"("iso":null}],"models":{"similarity":{"state":"notDownloaded"},"judge":{"state":"notDownloaded"}}})");
}

TEST(CullView, AJobThatDoesNotCullIsEmptyAndWritesNothing) {
    ViewFixture f;
    testkit::CullJob job;
    // The photo is in the job, yet every count is 0 because culling is off for it.
    job.cull_off().photo("a.jpg");
    job.write(*f.s.store);
    EXPECT_EQ(f.json(),
              R"({"counts":{"photos":0,"scored":0,"keepers":0,"look":0,"similar":0,"reject":0,"pending":0,)"
              R"("failed":0,"judged":0,"judging":0,"startedAt":null,"scoredAt":null,"doneAt":null,)"
              R"("judgeOnGpu":false},"stacks":[],"photos":[],)"
              R"("models":{"similarity":{"state":"notDownloaded"},"judge":{"state":"notDownloaded"}}})");
    EXPECT_EQ(f.times_on_disk(), "NULL|NULL|NULL\n");
}

TEST(CullView, AllPendingCountsEveryRowAndWritesNoTime) {
    ViewFixture f;
    testkit::CullJob job;
    for (int i = 0; i < 3; ++i) job.photo("p" + std::to_string(i) + ".jpg").pending();
    // Waiting for the model counts as pending too: 3 + 1 = 4.
    job.photo("w.jpg").status("waiting_model");
    job.write(*f.s.store);
    const auto v = f.view();
    EXPECT_EQ(v.counts.photos, 4);
    EXPECT_EQ(v.counts.pending, 4);
    EXPECT_EQ(v.counts.scored, 0);
    EXPECT_TRUE(v.photos.empty());
    EXPECT_TRUE(v.stacks.empty());
    EXPECT_EQ(f.times_on_disk(), "NULL|NULL|NULL\n");
}

TEST(CullView, TheFirstViewAfterScoringMarksBothTimesOnceWithoutAJudgeModel) {
    ViewFixture f;
    testkit::CullJob job;
    job.photo("a.jpg").facing(0);
    job.photo("b.jpg").facing(90).pending();
    job.write(*f.s.store);
    // One photo is still pending, so the scored time must not be set yet.
    EXPECT_FALSE(f.view().counts.scored_at);

    // Index 1 is b.jpg. Only its row is written again, and with it no photo is pending any more.
    job[1].status("done");
    job.rewrite(*f.s.store, 1);
    // Drops the pick made while b.jpg was pending, so that the next view works from the new row.
    f.engine->invalidate_now("job");
    const auto first = f.view();
    ASSERT_TRUE(first.counts.scored_at);
    // Without an installed judge the done time is set together with the scored time, although two
    // photos still count as judging. Otherwise such a cull would stay open for ever.
    ASSERT_TRUE(first.counts.done_at);
    EXPECT_EQ(first.counts.judging, 2);  // both keepers wait for a verdict that will not come
    // The start time stays NULL, as a view does not set it. The other two must be on disk exactly
    // as returned.
    EXPECT_EQ(f.times_on_disk(), "NULL|'" + *first.counts.scored_at + "'|'" + *first.counts.done_at + "'\n");

    // Times far in the past cannot be confused with the present, so a view that wrote them again
    // would be noticed.
    f.exec("UPDATE jobs SET cull_scored_at = '2000-01-01T00:00:00Z', cull_done_at = '2000-01-01T00:00:01Z'");
    const auto later = f.view();
    EXPECT_EQ(later.counts.scored_at, "2000-01-01T00:00:00Z");
    EXPECT_EQ(later.counts.done_at, "2000-01-01T00:00:01Z");
}

// The counterpart of the test without a judge model: the scored time is set at once, the done time
// only after the last target has its verdict.
TEST(CullView, AnInstalledJudgeKeepsTheCullOpenWhileATargetWaits) {
    ViewFixture f;
    f.install_judge();
    testkit::CullJob job;
    job.photo("a.jpg").facing(0).verdict(8);
    // Facing 90 keeps this photo out of the first one's stack, so both are keepers and both are
    // targets for the judge.
    job.photo("b.jpg").facing(90);
    job.write(*f.s.store);
    auto v = f.view();
    EXPECT_TRUE(v.counts.scored_at);
    EXPECT_FALSE(v.counts.done_at);
    EXPECT_EQ(v.counts.judged, 1);
    EXPECT_EQ(v.counts.judging, 1);
    EXPECT_EQ(photo(v, 0).judge_status, "done");
    EXPECT_EQ(photo(v, 1).judge_status, "waiting");

    // The last missing verdict. The view after the invalidation finds nothing left to wait for and
    // sets the done time.
    job[1].verdict(6);
    job.rewrite(*f.s.store, 1);
    f.engine->invalidate_now("job");
    v = f.view();
    EXPECT_EQ(v.counts.judging, 0);
    EXPECT_TRUE(v.counts.done_at);
}

TEST(CullView, VerdictsThatDoNotCount) {
    ViewFixture f;
    f.install_judge();
    testkit::CullJob job;
    // The empty model name stands for the current judge here, in contrast to the two named
    // verdicts below.
    job.photo("failed.jpg").facing(0).judge(testkit::judged_by("", "failed"));
    job.photo("older.jpg").facing(90).judge(testkit::judged_by("gemma-3@1"));
    job.photo("older-failed.jpg").facing(180).judge(testkit::judged_by("gemma-3@1", "failed"));
    job.write(*f.s.store);
    const auto v = f.view();
    // A failed verdict is not a judged photo, and neither is a finished one by another model.
    EXPECT_EQ(v.counts.judged, 0);
    // The failed verdict of the current model waits for nothing; the other model's count as none.
    EXPECT_EQ(v.counts.judging, 2);
    EXPECT_EQ(photo(v, 0).judge_status, "failed");
    // Nothing of the other model's verdict may show through: these photos look as if they had
    // never been judged.
    for (std::int64_t id : {1, 2}) {
        const auto& p = photo(v, id);
        EXPECT_EQ(p.judge_status, "waiting") << id;
        EXPECT_FALSE(p.moment) << id;
        EXPECT_FALSE(p.keep_score) << id;
        EXPECT_FALSE(p.why) << id;
        EXPECT_FALSE(p.people_count) << id;
        EXPECT_TRUE(p.issues.empty()) << id;
    }
    // Photos 1 and 2 still wait for the installed judge, so the cull is not done.
    EXPECT_FALSE(v.counts.done_at);
}

// An override changes the state shown and the keeper list, but never ai_state or best_id. With
// "reject" on photo 0, for example, the keepers shrink from 0 and 1 to 1 alone, while best_id
// stays 0.
TEST(CullView, OverridesChangeTheStateAndTheKeepersShown) {
    struct Case {
        const char* stored;
        cull_pick::CullState state;
        bool overridden;
        std::vector<std::int64_t> keepers;
    } cases[] = {
        {"keeper", cull_pick::CullState::Keeper, false, {0, 1}},
        {"reject", cull_pick::CullState::Reject, true, {1}},
        {"Reject", cull_pick::CullState::Keeper, false, {0, 1}},  // not a state word: ignored
        {"look", cull_pick::CullState::Look, true, {1}},
    };
    for (const auto& c : cases) {
        // A new store for each case, so that every job starts without rows or a cached pick from
        // the case before.
        ViewFixture f;
        testkit::CullJob job;
        job.photo("a.jpg").at(1).facing(0).face(0.3, 10).override_state(c.stored);
        job.photo("b.jpg").at(2).facing(25).face(0.1, 10);  // in the stack, but its face keeps it apart
        job.write(*f.s.store);
        const auto v = f.view();
        ASSERT_EQ(v.stacks.size(), 1u);
        EXPECT_EQ(photo(v, 0).ai_state, cull_pick::CullState::Keeper) << c.stored;
        EXPECT_EQ(photo(v, 0).state, c.state) << c.stored;
        EXPECT_EQ(photo(v, 0).overridden, c.overridden) << c.stored;
        EXPECT_EQ(v.stacks[0].keeper_ids, c.keepers) << c.stored;
        EXPECT_EQ(v.stacks[0].best_id, 0) << c.stored;
    }
}

TEST(CullView, KeepersAreShownBestFirst) {
    ViewFixture f;
    testkit::CullJob job;
    // The override makes the weaker photo a keeper as well, so there are two keepers whose order
    // can be checked.
    job.photo("low.jpg").at(1).peak(8).facing(0).override_state("keeper");
    job.photo("high.jpg").at(2).peak(12).facing(3);
    job.write(*f.s.store);
    const auto v = f.view();
    ASSERT_EQ(v.stacks.size(), 1u);
    EXPECT_EQ(v.stacks[0].photo_ids, (std::vector<std::int64_t>{0, 1}));
    // high.jpg has the larger peak and comes first here, although photo_ids keeps 0 before 1.
    EXPECT_EQ(v.stacks[0].keeper_ids, (std::vector<std::int64_t>{1, 0}));
}

TEST(CullView, StoredValuesAsShown) {
    ViewFixture f;
    testkit::CullJob job;
    job.photo("a.jpg").rotate(5);
    // A capture time of 0 means unknown and is shown as no time at all.
    job.photo("b.jpg").at(0).rotate(2);
    job.write(*f.s.store);
    f.thumb("job", 0);
    f.thumb("job", 1);
    auto v = f.view();
    EXPECT_EQ(photo(v, 0).rotate, 1);
    EXPECT_EQ(photo(v, 1).rotate, 2);
    EXPECT_FALSE(photo(v, 1).captured_at);
    // No size was set, and the view shows 0 for it, not a missing value.
    EXPECT_EQ(photo(v, 1).width, 0u);
    EXPECT_EQ(photo(v, 0).thumb, f.thumb_path("job", 0).string());

    // Removed without an invalidation: the view looks for the file on each call, so the thumbnail
    // disappears at once.
    std::filesystem::remove(f.thumb_path("job", 0));
    v = f.view();
    EXPECT_FALSE(photo(v, 0).thumb);
    EXPECT_TRUE(photo(v, 1).thumb);
}

TEST(CullView, ACachedPickOlderThanTheRowsLeavesOutPhotosThatLostTheirSignals) {
    ViewFixture f;
    testkit::CullJob job;
    job.photo("a.jpg").facing(0);
    job.photo("b.jpg").facing(90);
    job.write(*f.s.store);
    EXPECT_EQ(f.view().photos.size(), 2u);
    // Deliberately without invalidate_now, so the pick and the rows disagree.
    f.exec("DELETE FROM cull_signals WHERE file_id = 1");
    const auto v = f.view();  // the cached pick still has photo 1
    ASSERT_EQ(v.photos.size(), 1u);
    EXPECT_EQ(v.photos[0].id, 0);
    EXPECT_EQ(v.counts.keepers, 1);
    // The stacks still come from the cached pick, so the second one remains but has no keeper to
    // show. Code that uses a stack must accept an empty keeper list.
    ASSERT_EQ(v.stacks.size(), 2u);
    EXPECT_TRUE(v.stacks[1].keeper_ids.empty());
}

TEST(CullView, ShowsThatTheJudgeRunsOnTheProcessor) {
    ViewFixture f;
    testkit::CullJob job;
    job.photo("a.jpg");
    job.write(*f.s.store);
    EXPECT_FALSE(f.view().counts.judge_on_gpu);
}

TEST(CullView, ShowsTheStateOfTheModelsTheCullWaitsOn) {
    ViewFixture f;
    testkit::CullJob job;
    // This photo is not scored yet, so the model states are shown while the cull is still waiting.
    job.photo("a.jpg").status("waiting_model");
    job.write(*f.s.store);
    f.manager->set(models::DINOV2.id, models::ModelState::downloading());
    f.manager->set_progress(models::DINOV2.id, 1000, 4000);
    f.manager->set(models::GEMMA.id, models::ModelState::failed("The model download failed (HTTP 404)"));
    auto models = cull::to_json(f.view())["models"];
    // The raw strings need the js delimiter because the message ends in a bracket followed by a
    // quote, which would close a plain raw string early.
    EXPECT_EQ(json::write(models), R"js({"similarity":{"state":"downloading","done":1000,"total":4000},)js"
                                   R"js("judge":{"state":"failed","message":"The model download failed (HTTP 404)"}})js");
    f.manager->set(models::DINOV2.id, models::ModelState::ready());
    // The progress of 1000 out of 4000 set before must not be shown once the model is ready.
    EXPECT_EQ(f.view().similarity_model, (models::ShownState{models::ModelState::ready(), {}}));
}

// Calls cull::view directly, as the fixture's helper would turn the error into an exception. The
// store's own message comes through unchanged.
TEST(CullView, AnUnknownJobIsTheStoreError) {
    ViewFixture f;
    auto v = cull::view(*f.engine, *f.s.store, f.previews, "missing");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().display(), "Query returned no rows");
}

}  // namespace
