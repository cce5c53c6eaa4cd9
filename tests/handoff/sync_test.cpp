/*
 * Runs handoff::sync on real files in a test folder and checks three things against each other:
 * where the photos and sidecars end up, which place the database records, and which problem lines
 * come back. Tests build the job's rows, call write(), put files on the drive and then call
 * sort(). To make one step fail, or to change the disk between the plan and a move, a test points
 * env.fs at a FaultyFs whose callback sees a call before it is carried out. A photo that can't be
 * moved costs a line and keeps no recorded place, while the others still move; a linked folder
 * found at the start stops the whole sort.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/faulty_fs.hpp"
#include "handoff/plan.hpp"
#include "handoff/sync.hpp"
#include "pipeline/paths.hpp"
#include "handoff_test_support.hpp"

namespace vedeve::handofftest {
namespace {

using media::Kind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

handoff::HandoffStatus sort(HandoffJob& j) {
    hook_calls();
    auto s = handoff::sync(j.env, j.destinations(), j.job());
    if (!s) throw std::runtime_error(s.error().display());
    return *s;
}

// Reads the database file with the sqlite3 command, so it shows what was really stored and not
// what the store object holds in memory. The tool must be installed. A photo with no place prints
// as "-", and the order by id keeps the text stable.
std::string sqlite_places(HandoffJob& j) {
    return testkit::run_capture("sqlite3 " + (j.dir / "vedeve.db").string() +
                                " \"SELECT id || '=' || IFNULL(cull_place, '-') FROM files WHERE job_id = 'job' ORDER BY id\"");
}

TEST(HandoffSort, KeepersMoveWithTheirSidecarsAndThePlacesAreRecorded) {
    HandoffJob j;
    j.photo("IMG_0001.CR3", Kind::Raw);                // 0, with "IMG_0001.xmp"
    j.photo("IMG_0002.CR3", Kind::Raw);                // 1, with "IMG_0002.XMP"
    j.photo("IMG_0003.JPG", Kind::Jpeg);               // 2, a JPEG never takes "IMG_0003.xmp"
    j.photo("IMG_0004.CR3", Kind::Raw, "reject");      // 3, its sidecar is already in Others
    j.rows.photo("CLIP.MP4").kind(Kind::Video).status("n/a").no_signals();  // 4
    j.write();
    const auto raw1 = j.put("IMG_0001.CR3", Kind::Raw);
    const auto raw2 = j.put("IMG_0002.CR3", Kind::Raw);
    const auto jpeg = j.put("IMG_0003.JPG", Kind::Jpeg);
    const auto raw4 = j.put("IMG_0004.CR3", Kind::Raw);
    j.put("CLIP.MP4", Kind::Video);
    const auto unsorted = raw1.parent_path();
    testkit::write_file(unsorted / "IMG_0001.xmp", xmptest::fixture("lightroom.xmp"));
    testkit::write_file(unsorted / "IMG_0002.XMP", xmptest::fixture("lightroom.xmp"));
    testkit::write_file(unsorted / "IMG_0003.xmp", "jpeg's");
    testkit::write_file(unsorted / "IMG_0004.xmp", "source's");
    // Others must hold this sidecar before the sort, so that the one beside the photo has nowhere
    // to go. The sort then leaves the source's copy where it was and writes the verdict into the
    // one already in Others.
    const auto others = j.path("IMG_0004.CR3", Kind::Raw, "others").parent_path();
    fs::create_directories(others);
    testkit::write_file(others / "IMG_0004.xmp", xmptest::fixture("lightroom.xmp"));
    const auto before = hook_count();

    const auto s = sort(j);
    EXPECT_EQ(s.state, handoff::HandoffState::Sorted);
    EXPECT_FALSE(s.needs_sort);
    EXPECT_THAT(s.problems, IsEmpty());
    // The count is compared with its value from before the sort, so earlier calls don't matter: a
    // sort that moves four photos still calls the hook once.
    EXPECT_EQ(hook_count(), before + 1);
    const auto selects = j.path("IMG_0001.CR3", Kind::Raw, "selects").parent_path();
    EXPECT_TRUE(fs::exists(selects / "IMG_0001.CR3"));
    EXPECT_THAT(testkit::read_file(selects / "IMG_0001.xmp"), HasSubstr("vusk:State=\"keeper\""));
    EXPECT_THAT(testkit::read_file(selects / "IMG_0001.xmp"), HasSubstr("Places|Paris"));
    // The sidecar keeps its upper-case ending; a second one in lower case would leave the photo
    // with two.
    EXPECT_FALSE(fs::exists(selects / "IMG_0002.xmp"));
    EXPECT_THAT(testkit::read_file(selects / "IMG_0002.XMP"), HasSubstr("vusk:State=\"keeper\""));
    EXPECT_TRUE(fs::exists(selects / "IMG_0003.JPG"));
    EXPECT_FALSE(fs::exists(selects / "IMG_0003.xmp"));
    EXPECT_EQ(testkit::read_file(unsorted / "IMG_0003.xmp"), "jpeg's");
    EXPECT_TRUE(fs::exists(others / "IMG_0004.CR3"));
    EXPECT_EQ(testkit::read_file(unsorted / "IMG_0004.xmp"), "source's");
    EXPECT_THAT(testkit::read_file(others / "IMG_0004.xmp"), HasSubstr("vusk:State=\"reject\""));
    EXPECT_TRUE(fs::exists(unsorted / "CLIP.MP4"));
    EXPECT_FALSE(fs::exists(raw2) || fs::exists(jpeg) || fs::exists(raw4));
    EXPECT_EQ(sqlite_places(j), "0=selects\n1=selects\n2=selects\n3=others\n4=-\n");
    EXPECT_EQ(s.selects->photos, 3);
    EXPECT_EQ(s.others->photos, 1);
}

// One pending photo holds back the whole job: IMG_0001 is ready, but it isn't moved, gets no
// sidecar and has no place recorded. The hook is still called once.
TEST(HandoffSort, AWaitingJobIsNotTouchedButSearchIsTold) {
    HandoffJob j;
    j.photo("IMG_0001.CR3", Kind::Raw);
    j.rows.photo("IMG_0002.CR3").kind(Kind::Raw).pending();
    j.write();
    const auto raw = j.put("IMG_0001.CR3", Kind::Raw);
    const auto before = hook_count();
    const auto s = sort(j);
    EXPECT_EQ(s.state, handoff::HandoffState::Waiting);
    EXPECT_EQ(hook_count(), before + 1);
    EXPECT_THAT(j.folder_names(raw.parent_path()), ElementsAre("IMG_0001.CR3"));
    EXPECT_EQ(j.place(0), std::nullopt);
}

TEST(HandoffSort, AJobWithoutCullIsOffAndSearchIsStillTold) {
    HandoffJob j;
    j.rows.cull_off();
    j.rows.photo("IMG_0001.CR3").kind(Kind::Raw);
    j.write();
    const auto before = hook_count();
    EXPECT_EQ(sort(j).state, handoff::HandoffState::Off);
    EXPECT_EQ(hook_count(), before + 1);
}

// The photo is a keeper lying in Others, which a sort would normally put right. After the handoff
// it has to stay there, and its sidecar is written beside it with the keeper verdict, not the
// folder's.
TEST(HandoffSort, ASentJobMovesNothingButGetsItsSidecars) {
    HandoffJob j;
    j.photo("IMG_0001.CR3", Kind::Raw);
    j.write();
    const auto raw = j.put("IMG_0001.CR3", Kind::Raw, "others");
    ASSERT_TRUE(j.store->set_cull_place("job", 0, std::string("others")));
    ASSERT_TRUE(j.store->set_handoff_at("job", std::string("2026-01-02T03:04:05Z")));
    const auto s = sort(j);
    EXPECT_EQ(s.state, handoff::HandoffState::Sent);
    EXPECT_TRUE(fs::exists(raw));
    EXPECT_THAT(testkit::read_file(raw.parent_path() / "IMG_0001.xmp"), HasSubstr("vusk:State=\"keeper\""));
}

// No file is put on the drive, so the places come from the verdicts alone, and "look" counts as
// Others. The empty drive at the end shows that not even the folders were made.
TEST(HandoffSort, ASelectFirstJobRecordsPlacesAndWritesNoSidecar) {
    HandoffJob j;
    j.rows.select_first();
    j.photo("IMG_0001.CR3", Kind::Raw);
    j.photo("IMG_0002.CR3", Kind::Raw, "look");
    j.write();
    const auto s = sort(j);
    EXPECT_EQ(s.state, handoff::HandoffState::Sorted);
    EXPECT_EQ(j.place(0), "selects");
    EXPECT_EQ(j.place(1), "others");
    EXPECT_THAT(j.folder_names(j.drive), IsEmpty());
}

TEST(HandoffSort, AFileAppearingAtTheTargetIsNeverReplaced) {
    HandoffJob j;
    j.photo("IMG_0001.CR3", Kind::Raw);
    j.photo("IMG_0002.CR3", Kind::Raw);
    j.write();
    j.put("IMG_0001.CR3", Kind::Raw, std::nullopt, "the photo");
    j.put("IMG_0002.CR3", Kind::Raw);
    const auto target = j.path("IMG_0001.CR3", Kind::Raw, "selects");
    // Another sort puts a different file there between the plan and the move.
    testkit::FaultyFs fs([&](const testkit::FaultyFs::Call& c) -> std::optional<int> {
        if (c.op == testkit::FaultyFs::Op::rename_noreplace && c.path == target.string())
            testkit::write_file(target, "someone else's");
        // With no error number returned, the real rename runs and fails by itself, because the
        // target now exists; EEXIST is 17 on Linux.
        return std::nullopt;
    });
    j.env.fs = &fs;
    const auto s = sort(j);
    EXPECT_THAT(s.problems, ElementsAre("IMG_0001.CR3: couldn't move it (File exists (os error 17))"));
    EXPECT_EQ(testkit::read_file(target), "someone else's");
    EXPECT_EQ(testkit::read_file(j.path("IMG_0001.CR3", Kind::Raw)), "the photo");
    EXPECT_EQ(j.place(0), std::nullopt);
    EXPECT_EQ(j.place(1), "selects");
    // IMG_0001 is still unsorted, yet needs_sort is false. What a sort left behind has to be read
    // from the problem lines.
    EXPECT_FALSE(s.needs_sort);
}

TEST(HandoffSort, APhotoWhoseSidecarCouldNotFollowIsRecordedWhereItIs) {
    HandoffJob j;
    j.photo("IMG_0001.CR3", Kind::Raw);
    j.write();
    const auto raw = j.put("IMG_0001.CR3", Kind::Raw);
    testkit::write_file(raw.parent_path() / "IMG_0001.xmp", "old sidecar");
    testkit::FaultyFs fs([](const testkit::FaultyFs::Call& c) -> std::optional<int> {
        // A returned errno makes the call fail with it. Only names ending in .xmp match, so the
        // photo's own rename goes through and its place must be recorded even though the sidecar
        // stays behind.
        if (c.op == testkit::FaultyFs::Op::rename_noreplace && c.path.ends_with(".xmp")) return EACCES;
        return std::nullopt;
    });
    j.env.fs = &fs;
    const auto s = sort(j);
    const auto selects = j.path("IMG_0001.CR3", Kind::Raw, "selects");
    EXPECT_TRUE(fs::exists(selects));
    EXPECT_EQ(j.place(0), "selects");
    EXPECT_EQ(testkit::read_file(raw.parent_path() / "IMG_0001.xmp"), "old sidecar");
    EXPECT_EQ(s.problems.at(0), "IMG_0001.xmp: couldn't move it (Permission denied (os error 13))");
    j.env.fs = &platform::real_fs();
    // Planning again finds nothing wrong, with no cull photos passed in or with the current ones:
    // the sidecar left behind leaves no trace in a plan.
    const auto again = handoff::build_plan(j.job(), j.files(), {}, j.drive.string(), false);
    EXPECT_THAT(again.problems, IsEmpty());
    EXPECT_TRUE(handoff::build_plan(j.job(), j.files(), cull::view(*j.engine, *j.store, j.env.previews, "job")->photos,
                                    j.drive.string(), false)
                    .problems.empty());
}

// A status check plans again but can't see a sidecar that failed: the sort's own problem lines stay
// with the job for it, after the planning problems, until a later sort has none.
TEST(HandoffSort, TheSortsProblemsReachLaterStatusChecksUntilTheNextSort) {
    HandoffJob j;
    j.photo("IMG_0001.CR3", Kind::Raw);
    j.photo("IMG_0002.CR3", Kind::Raw);
    j.write();
    const auto raw = j.put("IMG_0001.CR3", Kind::Raw);
    j.put("IMG_0002.CR3", Kind::Raw);
    // The byte E9 is an e with an acute accent in Latin-1. In UTF-8 it opens a three-byte
    // sequence, which "<" can't continue, so the text is invalid.
    const std::string latin1 = "<x:xmpmeta>Caf\xe9</x:xmpmeta>";
    testkit::write_file(raw.parent_path() / "IMG_0001.xmp", latin1);
    const std::string line = "IMG_0001.CR3: couldn't write its XMP sidecar (This sidecar isn't valid XMP: it isn't UTF-8)";
    EXPECT_THAT(sort(j).problems, ElementsAre(line));

    const auto checked = handoff::status(j.env, j.destinations(), j.job());
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->state, handoff::HandoffState::Sorted);
    EXPECT_FALSE(checked->needs_sort);
    EXPECT_THAT(checked->problems, ElementsAre(line));
    EXPECT_THAT(json::write(handoff::to_json(*checked)), HasSubstr("\"problems\":[\"IMG_0001.CR3: couldn't write"));

    // The user mends the file and sorts again: the line goes.
    const auto selects = j.path("IMG_0001.CR3", Kind::Raw, "selects").parent_path();
    // The broken sidecar had already followed its photo into Selects, because the move comes
    // before the XMP is written. The mended file therefore goes here, not into the unsorted
    // folder.
    testkit::write_file(selects / "IMG_0001.xmp", xmptest::fixture("lightroom.xmp"));
    EXPECT_THAT(sort(j).problems, IsEmpty());
    EXPECT_THAT(handoff::status(j.env, j.destinations(), j.job())->problems, IsEmpty());
}

// None of these files exists on the drive; the answer comes from the path. A subfolder such as "A"
// still counts as inside Selects, but the Selects folder itself doesn't.
TEST(HandoffSort, MovesOnlyRecordPlacesInsideTheTwoFolders) {
    HandoffJob j;
    j.photo("IMG_0001.CR3", Kind::Raw);
    j.write();
    const auto job = j.job();
    const auto root = j.drive.string();
    EXPECT_EQ(handoff::place_of(root, job, j.path("A/IMG.CR3", Kind::Raw, "selects")), "selects");
    EXPECT_EQ(handoff::place_of(root, job, j.path("IMG.CR3", Kind::Raw, "others")), "others");
    EXPECT_EQ(handoff::place_of(root, job, j.path("IMG.CR3", Kind::Raw, "unselected")), std::nullopt);
    EXPECT_EQ(handoff::place_of(root, job, j.path("IMG.CR3", Kind::Raw)), std::nullopt);
    EXPECT_EQ(handoff::place_of(root, job, j.drive / "Cull job" / "Selects"), std::nullopt);
}

TEST(HandoffSort, AFailedFolderCreationCostsALineAndTheOtherMovesAreMade) {
    HandoffJob j;
    j.photo("IMG_0001.CR3", Kind::Raw);
    j.photo("IMG_0002.CR3", Kind::Raw, "reject");
    j.write();
    j.put("IMG_0001.CR3", Kind::Raw);
    j.put("IMG_0002.CR3", Kind::Raw);
    testkit::FaultyFs fs([](const testkit::FaultyFs::Call& c) -> std::optional<int> {
        // Only the making of Selects fails, so the reject still reaches Others. The keeper's line
        // carries the folder's error, ENOSPC, which is 28 on Linux.
        if (c.op == testkit::FaultyFs::Op::mkdir && c.path.ends_with("Selects")) return ENOSPC;
        return std::nullopt;
    });
    j.env.fs = &fs;
    const auto s = sort(j);
    EXPECT_THAT(s.problems, ElementsAre("IMG_0001.CR3: couldn't move it (No space left on device (os error 28))"));
    EXPECT_EQ(j.place(0), std::nullopt);
    EXPECT_EQ(j.place(1), "others");
    EXPECT_FALSE(s.needs_sort);
}

// A Selects or Others folder that is a link (here off the drive) would take the photos with it:
// the sort refuses it with one line and moves nothing.
TEST(HandoffSort, AHandoffFolderThatIsALinkIsRefusedAndNothingMoves) {
    for (const char* folder : {"Selects", "Others"}) {
        SCOPED_TRACE(folder);
        HandoffJob j;
        j.photo("IMG_0001.CR3", Kind::Raw);
        // One photo is bound for each folder, so whichever folder is the link, the other photo
        // could have moved. Neither may.
        j.photo("IMG_0002.JPG", Kind::Jpeg, "reject");
        j.write();
        const auto raw = j.put("IMG_0001.CR3", Kind::Raw, std::nullopt, "keeper");
        const auto jpeg = j.put("IMG_0002.JPG", Kind::Jpeg, std::nullopt, "reject");
        const fs::path outside = j.dir / "outside";
        fs::create_directories(outside);
        const auto link = *pipeline::handoff_folder(j.drive.string(), j.job(), folder);
        fs::create_directory_symlink(outside, link);

        const auto s = sort(j);
        EXPECT_THAT(s.problems, ElementsAre(link.string() + " is a link; VuskVedeve won't copy through it"));
        EXPECT_EQ(testkit::read_file(raw), "keeper");
        EXPECT_EQ(testkit::read_file(jpeg), "reject");
        EXPECT_EQ(j.place(0), std::nullopt);
        EXPECT_EQ(j.place(1), std::nullopt);
        EXPECT_TRUE(fs::is_empty(outside));
    }
}

// A link planted between the plan and the move still can't take a photo off the drive.
TEST(HandoffSort, ALinkPlantedJustBeforeAMoveIsRefusedForThatMove) {
    HandoffJob j;
    j.photo("IMG_0001.CR3", Kind::Raw);
    j.write();
    const auto raw = j.put("IMG_0001.CR3", Kind::Raw, std::nullopt, "the photo");
    const fs::path outside = j.dir / "outside";
    fs::create_directories(outside);
    const auto selects = *pipeline::handoff_folder(j.drive.string(), j.job(), "Selects");
    // The first look at the Selects folder on the way down is the move's: the link comes then.
    testkit::FaultyFs fs([&](const testkit::FaultyFs::Call& c) -> std::optional<int> {
        // The link is made before the open goes ahead, so the open meets it. fs::exists follows
        // links and outside exists, so a later open doesn't try to make the link again, which
        // would throw. The local variable fs doesn't get in the way, since a name before :: is
        // looked up only among namespaces and types.
        if (c.op == testkit::FaultyFs::Op::open && c.path == selects.string() && !fs::exists(selects))
            fs::create_directory_symlink(outside, selects);
        return std::nullopt;
    });
    j.env.fs = &fs;
    const auto s = sort(j);
    EXPECT_THAT(s.problems,
                ElementsAre("IMG_0001.CR3: couldn't move it (" + selects.string() +
                            " is a link; VuskVedeve won't copy through it)"));
    EXPECT_EQ(testkit::read_file(raw), "the photo");
    EXPECT_EQ(j.place(0), std::nullopt);
    EXPECT_TRUE(fs::is_empty(outside));
}

}  // namespace
}  // namespace vedeve::handofftest
