/*
 * Checks what handoff::status reports for a culled job: its state, the two folders with their
 * photo counts, the problem lines, and whether a sort or a copy is due. A test describes the job's
 * rows on a HandoffJob and calls write(), and only then puts files on the drive or edits the
 * database by SQL. status_of gets the status, and body turns it into JSON where the exact reply
 * matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "handoff/status.hpp"
#include "handoff_test_support.hpp"
#include "util/json.hpp"

namespace vedeve::handofftest {
namespace {

using media::Kind;
using ::testing::HasSubstr;

// An error becomes an exception with its text, which GoogleTest reports as that test's failure, so
// callers can use the result unchecked.
handoff::HandoffStatus status_of(HandoffJob& j) {
    auto s = handoff::status(j.env, j.destinations(), j.job());
    if (!s) throw std::runtime_error(s.error().display());
    return *s;
}

std::string body(const handoff::HandoffStatus& s) { return json::write(handoff::to_json(s)); }

constexpr const char* kOff =
    R"({"state":"off","selects":null,"others":null,"notSorted":0,"problems":[],"sentAt":null,"selectFirst":false,)"
    R"("copyRequested":true,"copy":null})";

// The first job asks for select-first, yet selectFirst is false in the reply: an off status
// doesn't carry the job's own setting. Neither photo is on the drive, and still no problem is
// listed.
TEST(HandoffStatus, NoCullOrOnlyCloudDrivesIsOff) {
    HandoffJob no_cull;
    no_cull.rows.cull_off().select_first();
    no_cull.photo("IMG_1.JPG", Kind::Jpeg);
    no_cull.write();
    EXPECT_EQ(body(status_of(no_cull)), kOff);

    HandoffJob cloud;
    cloud.rows.destinations({"cloud:box?folder=0&label=Box", "cloud:dropbox?folder=%2F&label=D"});
    cloud.photo("IMG_1.JPG", Kind::Jpeg);
    cloud.write();
    const auto s = status_of(cloud);
    EXPECT_EQ(body(s), kOff);
    EXPECT_FALSE(s.needs_sort);
    EXPECT_FALSE(s.needs_mirror);
}

// The photo is on the drive, so only the job's status holds things up. The last case leaves that
// status alone: an unfinished copy is enough by itself.
TEST(HandoffStatus, ARunningPausedOrQueuedJobWaits) {
    for (const char* job_status : {"running", "paused", "queued"}) {
        HandoffJob j;
        j.photo("IMG_1.JPG", Kind::Jpeg);
        j.write();
        j.put("IMG_1.JPG", Kind::Jpeg);
        j.exec(std::string("UPDATE jobs SET status = '") + job_status + "'");
        const auto s = status_of(j);
        EXPECT_EQ(s.state, handoff::HandoffState::Waiting) << job_status;
        EXPECT_FALSE(s.needs_sort);
    }
    HandoffJob copying;
    copying.photo("IMG_1.JPG", Kind::Jpeg);
    copying.write();
    copying.exec("UPDATE copies SET status = 'pending'");
    EXPECT_EQ(status_of(copying).state, handoff::HandoffState::Waiting);
}

// The counts are of planned places, before anything is moved: the CR3 and JPG of IMG_1 make 2 for
// Selects, the reject 1 for Others, the missing IMG_3 1 not sorted, and the video is in none of
// them. So the state can be sorted while needs_sort is true.
TEST(HandoffStatus, ASortedJobCountsItsPlacesAndSaysWhetherToSort) {
    HandoffJob j;
    j.photo("IMG_1.CR3", Kind::Raw);
    j.photo("IMG_1.JPG", Kind::Jpeg);
    j.photo("IMG_2.JPG", Kind::Jpeg, "reject");
    j.photo("IMG_3.JPG", Kind::Jpeg);                            // not on the drive: unplaceable
    j.rows.photo("CLIP.MP4").kind(Kind::Video).status("n/a").no_signals();
    j.write();
    j.put("IMG_1.CR3", Kind::Raw);
    j.put("IMG_1.JPG", Kind::Jpeg);
    j.put("IMG_2.JPG", Kind::Jpeg);
    const auto s = status_of(j);
    const auto folder = (j.drive / "Cull job").string();
    EXPECT_EQ(body(s), R"({"state":"sorted","selects":{"path":")" + folder + R"(/Selects","photos":2},)"
                       R"("others":{"path":")" + folder + R"(/Others","photos":1},"notSorted":1,)"
                       R"("problems":["IMG_3.JPG: it is missing from the working drive"],"sentAt":null,)"
                       R"("selectFirst":false,"copyRequested":true,"copy":null})");
    EXPECT_TRUE(s.needs_sort);
    EXPECT_FALSE(s.needs_mirror);
}

TEST(HandoffStatus, EmptyFoldersAreStillNamed) {
    HandoffJob j;
    j.rows.photo("IMG_1.JPG").kind(Kind::Jpeg).pending();
    j.write();
    const auto s = status_of(j);
    EXPECT_EQ(s.state, handoff::HandoffState::Waiting);
    ASSERT_TRUE(s.selects && s.others);
    EXPECT_EQ(s.selects->photos, 0);
    EXPECT_THAT(s.others->path, HasSubstr("/Others"));
}

// A recorded handoff time outranks the pending photo, which would otherwise make the job wait.
// not_sorted is 2: IMG_1 is in neither folder yet, and IMG_2 is still pending.
TEST(HandoffStatus, ASentJobStaysSentWhileNewPhotosWait) {
    HandoffJob j;
    j.photo("IMG_1.JPG", Kind::Jpeg);
    j.rows.photo("IMG_2.JPG").kind(Kind::Jpeg).pending();
    j.write();
    j.put("IMG_1.JPG", Kind::Jpeg);
    ASSERT_TRUE(j.store->set_handoff_at("job", std::string("2026-01-02T03:04:05Z")));
    const auto s = status_of(j);
    EXPECT_EQ(s.state, handoff::HandoffState::Sent);
    EXPECT_EQ(s.sent_at, "2026-01-02T03:04:05Z");
    EXPECT_FALSE(s.needs_sort);
    EXPECT_EQ(s.not_sorted, 2);
}

// No photo is on the drive, so IMG_100 to IMG_124 cost a line each. The list stops at IMG_119, but
// not_sorted still counts all 25.
TEST(HandoffStatus, ProblemsAreCutToTheFirstTwenty) {
    HandoffJob j;
    for (int i = 0; i < 25; ++i) j.photo("IMG_" + std::to_string(100 + i) + ".JPG", Kind::Jpeg);
    j.write();
    const auto s = status_of(j);
    ASSERT_EQ(s.problems.size(), 20u);
    EXPECT_EQ(s.problems.front(), "IMG_100.JPG: it is missing from the working drive");
    EXPECT_EQ(s.problems.back(), "IMG_119.JPG: it is missing from the working drive");
    EXPECT_EQ(s.not_sorted, 25);
}

TEST(HandoffStatus, SelectFirstJobsNameTheirFirstLocalDriveAndWaitForTheCopyRequest) {
    HandoffJob j;
    // The cloud destination comes first, so the folder paths can't simply be taken from index 0.
    j.rows.select_first().destinations({"cloud:box?folder=0&label=Box", j.drive.string()},
                                       {db::DestinationRole::Full, db::DestinationRole::Selects});
    j.photo("IMG_1.CR3", Kind::Raw);
    j.write();
    const auto s = status_of(j);
    EXPECT_FALSE(s.copy_requested);
    EXPECT_TRUE(s.select_first);
    EXPECT_FALSE(s.needs_mirror);
    EXPECT_EQ(s.selects->path, (j.drive / "Cull job" / "Selects").string());
    EXPECT_TRUE(s.needs_sort);  // a place update
}

// File ids count from 0, so destination 1 has 10 verified and 1 failed, and destination 2 has 7
// verified and 2 failed. done is the smaller of 10 and 7, failed is 1 + 2 = 3, and total is the 12
// photos, not their 24 copies.
TEST(HandoffStatus, SelectsCopyIsTheLeastDoneDestinationAndAllFailures) {
    HandoffJob j;
    const auto a = (j.dir / "a").string();
    const auto b = (j.dir / "b").string();
    j.rows.destinations({j.drive.string(), a, b},
                        {db::DestinationRole::Full, db::DestinationRole::Selects, db::DestinationRole::Selects});
    for (int i = 0; i < 12; ++i) j.photo("IMG_" + std::to_string(i) + ".JPG", Kind::Jpeg);
    j.write();
    j.exec("UPDATE files SET cull_place = 'selects'");
    // This reset must run before the updates below, or it would wipe them out.
    j.exec("UPDATE copies SET status = 'pending' WHERE dest_idx > 0");
    j.exec("UPDATE copies SET status = 'verified' WHERE dest_idx = 1 AND file_id < 10");
    j.exec("UPDATE copies SET status = 'failed' WHERE dest_idx = 1 AND file_id = 10");
    j.exec("UPDATE copies SET status = 'verified' WHERE dest_idx = 2 AND file_id < 7");
    j.exec("UPDATE copies SET status = 'failed' WHERE dest_idx = 2 AND file_id IN (7, 8)");
    const auto s = status_of(j);
    EXPECT_THAT(body(s), HasSubstr(R"("copy":{"done":7,"failed":3,"total":12}})"));
    EXPECT_TRUE(s.needs_mirror);
}

}  // namespace
}  // namespace vedeve::handofftest
