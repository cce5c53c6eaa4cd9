/*
 * Checks the job summary that `snapshot` builds from the stored rows, an optional `Control` and a
 * list of rates, mostly in its JSON form. No job is run here: the fixture stores a small job, the
 * tests put its rows into the wanted state with SQL, and a new snapshot is taken after each
 * change. Progress, failures and active time come from the store, while the running and paused
 * flags need a control and the speeds come from the caller's rates.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/job_fixture.hpp"
#include "pipeline/snapshot.hpp"

namespace vedeve::pipeline {
namespace {

using testing::JobFixture;

// Returns the keys in the object's own iteration order, unsorted, so comparing the lists checks
// the order as well as the names.
std::vector<std::string> keys(const json::Json& o) {
    std::vector<std::string> out;
    for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
    return out;
}

// The ASSERT returns only from this helper: a failed statement marks the test as failed, but the
// test carries on. Several statements can go in one call, separated by semicolons.
void exec(JobFixture& f, const std::string& sql) { ASSERT_TRUE(f.store->lock()->execute_batch(sql)); }

struct SnapshotFixture : JobFixture {
    SnapshotFixture() : JobFixture(2) {
        // Four files of 5 bytes each, which is where the totalBytes of 20 comes from.
        for (int i = 0; i < 4; ++i) add("IMG_" + std::to_string(i) + ".JPG", "photo");
        // Roles have to be in place before `create()` stores the job, so a test that needs others
        // can't start from this fixture.
        job.roles = {db::DestinationRole::Full, db::DestinationRole::Full};
        create();
    }
    // `control` may be null, for a job that isn't running. A failed snapshot is reported and gives
    // an empty Json, since a function that returns a value can't use ASSERT.
    json::Json take(const Control* control, std::vector<double> rates) {
        auto s = snapshot(*store, job.id, control, rates);
        EXPECT_TRUE(s) << (s ? "" : s.error().display());
        return s ? to_json(*s) : json::Json();
    }
};

TEST(Snapshot, KeysInTheirDocumentedOrder) {
    SnapshotFixture f;
    auto s = f.take(nullptr, {});
    EXPECT_EQ(keys(s), (std::vector<std::string>{
                           "jobId", "status", "running", "paused", "offline", "galleryId", "galleryTitle",
                           "uploadsEnabled", "review", "cull", "originals", "source", "sourceLabel", "folderName",
                           "createdAt", "firstVisibleAt", "destinations", "counts", "uploadBytesPerSec",
                           "activeSeconds", "totalBytes", "backupComplete", "selectFirst", "attention",
                           "attentionTotal", "recentPreviews", "videos", "videoNotice", "filters"}));
    EXPECT_EQ(keys(s["destinations"][0]), (std::vector<std::string>{"idx", "path", "role", "verified", "failed",
                                                                     "total", "bytesLeft", "bytesPerSec"}));
    EXPECT_EQ(keys(s["originals"]),
              (std::vector<std::string>{"mode", "total", "uploaded", "pending", "held", "failed", "message"}));
    EXPECT_EQ(keys(s["counts"]).front(), "totalFiles");
    EXPECT_EQ(keys(s["counts"]).back(), "cullFailed");
    EXPECT_EQ(keys(s["filters"]), (std::vector<std::string>{"fileTypes", "events", "range", "cameras", "people"}));
    EXPECT_EQ(s["galleryId"], "");
    EXPECT_EQ(s["uploadsEnabled"], false);
    EXPECT_EQ(s["originals"]["mode"], "off");
    EXPECT_TRUE(s["originals"]["message"].is_null());
    EXPECT_TRUE(s["firstVisibleAt"].is_null());
    EXPECT_EQ(s["activeSeconds"], 0.0);
    EXPECT_EQ(s["totalBytes"], 20);
    EXPECT_EQ(s["status"], "running");
    EXPECT_EQ(s["running"], false);  // no control: the flags are false whatever the stored status
}

TEST(Snapshot, RatesFlagsAndActiveTime) {
    SnapshotFixture f;
    Control control(2);
    control.paused = true;
    // One rate per destination in order, then the upload rate: with two destinations the 5 at
    // index 2 is the upload speed.
    auto s = f.take(&control, {10, 20, 5});
    EXPECT_EQ(s["destinations"][0]["bytesPerSec"], 10.0);
    EXPECT_EQ(s["destinations"][1]["bytesPerSec"], 20.0);
    EXPECT_EQ(s["uploadBytesPerSec"], 5.0);
    EXPECT_EQ(s["running"], true);
    EXPECT_EQ(s["paused"], true);
    // A list that is too short is allowed; the missing rates read as 0.
    s = f.take(&control, {10});
    EXPECT_EQ(s["destinations"][1]["bytesPerSec"], 0.0);
    EXPECT_EQ(s["uploadBytesPerSec"], 0.0);
    // Stored in milliseconds and reported in seconds, so 1500 becomes 1.5.
    exec(f, "UPDATE jobs SET active_ms = 1500");
    EXPECT_EQ(f.take(nullptr, {})["activeSeconds"], 1.5);
}

TEST(Snapshot, BackupCompleteAndAttentionTotal) {
    SnapshotFixture f;
    exec(f, "UPDATE copies SET status = 'verified'");
    auto s = f.take(nullptr, {});
    EXPECT_EQ(s["backupComplete"], true);
    EXPECT_EQ(s["attentionTotal"], 0);

    // File 0 fails on both destinations, and the other three files fail only their preview, so no
    // file has both kinds of failure.
    exec(f,
         "UPDATE copies SET status = 'failed', error = 'disk full' WHERE file_id = 0;"
         "UPDATE files SET preview_status = 'failed' WHERE id IN (1, 2, 3);");
    s = f.take(nullptr, {});
    EXPECT_EQ(s["backupComplete"], false);
    EXPECT_EQ(s["attentionTotal"], 5);  // one failed copy per destination and three failed previews
    EXPECT_EQ(s["attention"].size(), 5u);
    EXPECT_EQ(s["destinations"][0]["failed"], 1);
}

TEST(Snapshot, ASelectsDestinationDoesNotHoldBackTheBackup) {
    JobFixture f(2);
    for (int i = 0; i < 5; ++i) f.add("IMG_" + std::to_string(i) + ".JPG", "photo");
    // Built on the plain `JobFixture`, because the second destination needs the Selects role
    // before the job is stored.
    f.job.roles = {db::DestinationRole::Full, db::DestinationRole::Selects};
    f.create();
    // Every file is picked as a select, so all five count towards the second destination's total
    // while none is verified there. The full destination alone decides that the backup is
    // complete.
    exec(f, "UPDATE copies SET status = 'verified' WHERE dest_idx = 0; UPDATE files SET cull_place = 'selects'");
    auto s = to_json(*snapshot(*f.store, f.job.id, nullptr, {}));
    EXPECT_EQ(s["destinations"][1]["total"], 5);
    EXPECT_EQ(s["destinations"][1]["verified"], 0);
    EXPECT_EQ(s["backupComplete"], true);
}

TEST(Snapshot, AnUnknownJobAnswersTheStoreError) {
    SnapshotFixture f;
    auto s = snapshot(*f.store, "nope", nullptr, {});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), "Query returned no rows");
}

}  // namespace
}  // namespace vedeve::pipeline
