/*
 * Tests which file moves, place updates and problem lines handoff::build_plan derives from a job's
 * files and its cull view. Each test describes files in rows, writes them to the store, puts some
 * on a temporary drive, fills the view and then looks at the returned plan. The ids in the view
 * must match the order in which the files were added, starting at 0. A place is kept in lower case
 * ("selects") while its folder is capitalised ("Selects"), and a file not yet sorted has no place
 * at all.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "handoff/plan.hpp"
#include "handoff_test_support.hpp"

namespace vedeve::handofftest {
namespace {

using cull_pick::CullState;
using media::Kind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Sets just the id and the state; a test that needs another field, such as ai_state, sets it on
// the result.
cull::CullPhoto decided(std::int64_t id, CullState state) {
    cull::CullPhoto p;
    p.id = id;
    p.state = state;
    return p;
}

// Adds the cull view to the shared job fixture. The view starts empty, which is a case of its own:
// an empty view moves nothing.
struct PlanJob : HandoffJob {
    std::vector<cull::CullPhoto> view;

    // The job and its files are fetched again on each call, so a place recorded between two calls
    // counts in the second.
    handoff::Plan plan(bool sent = false) { return handoff::build_plan(job(), files(), view, drive.string(), sent); }
};

// Copies the entries out and orders them by id, so that ElementsAre can compare them whatever
// order the container iterates in.
std::vector<std::pair<std::int64_t, std::optional<std::string>>> sorted(const handoff::Places& places) {
    std::vector<std::pair<std::int64_t, std::optional<std::string>>> out(places.begin(), places.end());
    std::sort(out.begin(), out.end());
    return out;
}

// The RAW file's keeper (id 1) outweighs the JPEG's reject (id 0), so both files of B/IMG_2 go to
// Selects. In A/IMG_1 the RAW file has no photo in the view, and the JPEG's keeper doesn't stand
// in for it: neither file moves.
TEST(HandoffPlan, ARawDecidesItsShotAndBothFilesMove) {
    PlanJob j;
    j.rows.photo("B/IMG_2.JPG").kind(Kind::Jpeg);  // 0
    j.rows.photo("B/IMG_2.CR3").kind(Kind::Raw);   // 1
    j.rows.photo("A/IMG_1.CR3").kind(Kind::Raw);   // 2: no photo in the view
    j.rows.photo("A/IMG_1.JPG").kind(Kind::Jpeg);  // 3
    j.rows.photo("CLIP.MP4").kind(Kind::Video);    // 4
    j.rows.photo("NOTES.TXT").kind(Kind::Unsupported);  // 5
    j.write();
    for (auto [rel, kind] : std::vector<std::pair<std::string, Kind>>{
             {"B/IMG_2.JPG", Kind::Jpeg}, {"B/IMG_2.CR3", Kind::Raw}, {"A/IMG_1.CR3", Kind::Raw}, {"A/IMG_1.JPG", Kind::Jpeg}})
        j.put(rel, kind);
    j.view = {decided(0, CullState::Reject), decided(1, CullState::Keeper), decided(3, CullState::Keeper),
              decided(4, CullState::Keeper)};
    const auto plan = j.plan();
    // An ASSERT, because the lines below index into moves and must not run on a shorter list.
    ASSERT_EQ(plan.moves.size(), 2u);
    EXPECT_EQ(plan.moves[0].from, j.path("B/IMG_2.JPG", Kind::Jpeg));
    EXPECT_EQ(plan.moves[0].to, j.path("B/IMG_2.JPG", Kind::Jpeg, "selects"));
    EXPECT_EQ(plan.moves[0].file_id, 0);
    EXPECT_EQ(plan.moves[1].to, j.path("B/IMG_2.CR3", Kind::Raw, "selects"));
    EXPECT_EQ(plan.moves[1].kind, Kind::Raw);
    EXPECT_THAT(plan.place_updates, IsEmpty());
    EXPECT_THAT(plan.problems, IsEmpty());
    // Ids 4 and 5 are absent: the video and the unsupported file get no entry, even though the
    // video is a keeper in the view. Ids 2 and 3 have an entry without a place.
    EXPECT_THAT(sorted(plan.places), ElementsAre(std::pair{0, std::optional<std::string>("selects")},
                                                 std::pair{1, std::optional<std::string>("selects")},
                                                 std::pair{2, std::optional<std::string>()},
                                                 std::pair{3, std::optional<std::string>()}));
}

// IMG_1.JPG (id 0) has no photo, so IMG_1.PNG (id 1) decides for both. This is the difference from
// a shot with a RAW file, which waits for the RAW file's own photo.
TEST(HandoffPlan, AJpegShotIsDecidedByItsFirstFileWithAPhoto) {
    PlanJob j;
    j.rows.photo("IMG_1.JPG").kind(Kind::Jpeg);
    j.rows.photo("IMG_1.PNG").kind(Kind::Image);
    j.rows.photo("IMG_3.JPG").kind(Kind::Jpeg);
    j.rows.photo("IMG_4.JPG").kind(Kind::Jpeg);
    j.rows.photo("IMG_5.JPG").kind(Kind::Jpeg);
    j.write();
    for (const auto* rel : {"IMG_1.JPG", "IMG_1.PNG", "IMG_3.JPG", "IMG_4.JPG", "IMG_5.JPG"}) j.put(rel, Kind::Jpeg);
    // The user's keeper over an AI reject is the state the view gives; look, similar and reject go to Others.
    auto overruled = decided(1, CullState::Keeper);
    overruled.ai_state = CullState::Reject;
    j.view = {overruled, decided(2, CullState::Look), decided(3, CullState::Similar), decided(4, CullState::Reject)};
    const auto plan = j.plan();
    std::vector<std::pair<std::int64_t, std::string>> targets;
    // These files have no subfolder, so the target's parent folder is the place folder itself.
    // With a path such as B/IMG_2.JPG this would give "B".
    for (const auto& m : plan.moves) targets.emplace_back(m.file_id, m.to.parent_path().filename().string());
    EXPECT_THAT(targets, ElementsAre(std::pair{0, std::string("Selects")}, std::pair{1, std::string("Selects")},
                                     std::pair{2, std::string("Others")}, std::pair{3, std::string("Others")},
                                     std::pair{4, std::string("Others")}));
}

TEST(HandoffPlan, SentJobsAndAnEmptyViewKeepEveryPlace) {
    PlanJob j;
    j.rows.photo("IMG_1.JPG").kind(Kind::Jpeg);
    j.rows.photo("IMG_2.JPG").kind(Kind::Jpeg);
    j.write();
    // The recorded place and the file's position on the drive have to agree, so the file is put
    // under "others" as well.
    ASSERT_TRUE(j.store->set_cull_place("job", 0, std::string("others")));
    j.put("IMG_1.JPG", Kind::Jpeg, "others");
    j.put("IMG_2.JPG", Kind::Jpeg);
    const auto empty = j.plan();
    EXPECT_THAT(empty.moves, IsEmpty());
    EXPECT_THAT(empty.problems, IsEmpty());
    EXPECT_THAT(sorted(empty.places), ElementsAre(std::pair{0, std::optional<std::string>("others")},
                                                  std::pair{1, std::optional<std::string>()}));
    // Unsent, this view would ask for both files in Selects, one from Others and one not yet
    // sorted. That makes the empty plan below the effect of the sent flag alone.
    j.view = {decided(0, CullState::Keeper), decided(1, CullState::Keeper)};
    const auto sent = j.plan(true);
    EXPECT_THAT(sent.moves, IsEmpty());
    EXPECT_THAT(sent.place_updates, IsEmpty());
    EXPECT_THAT(sent.problems, IsEmpty());
    EXPECT_EQ(sorted(sent.places), sorted(empty.places));
    // The file without a recorded place counts too, hence two entries and not one.
    EXPECT_EQ(handoff::actual_places(j.files()).size(), 2u);
}

// The recorded place already equals the wanted one, which settles the file before the disk
// matters. A missing file is a problem only when it would have to move.
TEST(HandoffPlan, APlaceAlreadyRightNeedsNothing) {
    PlanJob j;
    j.rows.photo("IMG_1.JPG").kind(Kind::Jpeg);
    j.write();
    ASSERT_TRUE(j.store->set_cull_place("job", 0, std::string("selects")));
    j.view = {decided(0, CullState::Keeper)};
    const auto plan = j.plan();  // not even on the drive: nothing is looked at
    EXPECT_THAT(plan.moves, IsEmpty());
    EXPECT_THAT(plan.problems, IsEmpty());
    EXPECT_EQ(plan.places.at(0), "selects");
}

// For a select-first job the decision comes back as place_updates instead of moves, so there is
// nothing to look up on disk.
TEST(HandoffPlan, SelectFirstJobsOnlyUpdatePlacesWithoutADrive) {
    PlanJob j;
    j.rows.select_first();
    j.rows.photo("IMG_1.CR3").kind(Kind::Raw);
    j.rows.photo("IMG_2.CR3").kind(Kind::Raw);
    j.write();
    j.view = {decided(0, CullState::Keeper), decided(1, CullState::Reject)};
    // Removing the drive shows that the plan doesn't depend on it: a lookup there would end in a
    // problem line.
    fs::remove_all(j.drive);
    const auto plan = j.plan();
    EXPECT_THAT(plan.moves, IsEmpty());
    EXPECT_THAT(plan.problems, IsEmpty());
    EXPECT_THAT(plan.place_updates, ElementsAre(std::pair<std::int64_t, std::string>{0, "selects"},
                                                std::pair<std::int64_t, std::string>{1, "others"}));
}

// Three keepers that can't be moved, each for its own reason: the target is taken, the source was
// never put on the drive, and the stored path climbs out of it. One problem doesn't keep the later
// files from being checked.
TEST(HandoffPlan, ATakenTargetOrAMissingFileIsAProblem) {
    PlanJob j;
    j.rows.photo("IMG_1.JPG").kind(Kind::Jpeg);
    j.rows.photo("IMG_2.JPG").kind(Kind::Jpeg);
    j.rows.photo("IMG_3.JPG").kind(Kind::Jpeg).dest_rel("../../escape.JPG");
    j.write();
    j.put("IMG_1.JPG", Kind::Jpeg);
    // The same photo also lies at its target, and the returned path is the one the problem line
    // has to name.
    const auto taken = j.put("IMG_1.JPG", Kind::Jpeg, "selects");
    j.view = {decided(0, CullState::Keeper), decided(1, CullState::Keeper), decided(2, CullState::Keeper)};
    const auto plan = j.plan();
    EXPECT_THAT(plan.moves, IsEmpty());
    EXPECT_THAT(plan.problems,
                ElementsAre("IMG_1.JPG: a file is already at " + taken.string(),
                            "IMG_2.JPG: it is missing from the working drive",
                            "IMG_3.JPG: This file's target path isn't safe on the backup destination"));
    // A file that can't move keeps the place it had, here none, so the plan doesn't report it as
    // sorted.
    EXPECT_THAT(sorted(plan.places), ElementsAre(std::pair{0, std::optional<std::string>()},
                                                 std::pair{1, std::optional<std::string>()},
                                                 std::pair{2, std::optional<std::string>()}));
}

// The source is worked out from the recorded place: a file recorded in "selects" whose state is
// now Look goes from there straight to "others", without passing through its unsorted path.
TEST(HandoffPlan, AFileMovesBackWhenTheDecisionChanges) {
    PlanJob j;
    j.rows.photo("IMG_1.JPG").kind(Kind::Jpeg);
    j.write();
    ASSERT_TRUE(j.store->set_cull_place("job", 0, std::string("selects")));
    j.put("IMG_1.JPG", Kind::Jpeg, "selects");
    j.view = {decided(0, CullState::Look)};
    const auto plan = j.plan();
    ASSERT_EQ(plan.moves.size(), 1u);
    EXPECT_EQ(plan.moves[0].from, j.path("IMG_1.JPG", Kind::Jpeg, "selects"));
    EXPECT_EQ(plan.moves[0].to, j.path("IMG_1.JPG", Kind::Jpeg, "others"));
}

}  // namespace
}  // namespace vedeve::handofftest
