/*
 * Checks the summaries a job's progress is shown from: the counts by state, the list of files
 * needing attention and the list of previews to review. Each test creates one small job, sets its
 * rows straight to the wanted states by SQL and compares what the store reads back. Writing states
 * directly lets one job hold many combinations at once without running any worker. Several
 * expectations are full JSON text, so field names and their order are checked as well.
 */
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "db/records_json.hpp"
#include "db_test_support.hpp"

using namespace vedeve;
using media::Kind;

namespace {

void add_job(testdb::Fixture& f, std::vector<db::NewFile> files, int destinations = 2) {
    db::NewJob j;
    j.id = "j";
    j.source = "/src";
    j.folder_name = "Trip";
    for (int d = 0; d < destinations; ++d) j.destinations.push_back("/d" + std::to_string(d));
    j.gallery = std::pair<std::string, std::string>{"g", "Gallery"};
    ASSERT_TRUE(f.store->create_job(j, files));
}

// The names f0.jpg, f1.jpg and so on return in the expected JSON, so a change here means changing
// those texts too.
std::vector<db::NewFile> photos(int n) {
    std::vector<db::NewFile> out;
    for (int i = 0; i < n; ++i) out.push_back({"f" + std::to_string(i) + ".jpg", {}, 1000, Kind::Jpeg, {}, false});
    return out;
}

const std::string zero_counts =
    R"({"totalFiles":0,"photos":0,"previewsDone":0,"previewsFailed":0,"unsupported":0,"uploadsDone":0,)"
    R"("uploadsFailed":0,"paired":0,"reviewWaiting":0,"planHeld":0,"videos":0,"videosReady":0,)"
    R"("videosProcessing":0,"videosFailed":0,"videosHeld":0,"videoBytes":0,"videoBytesSent":0,"cullDone":0,)"
    R"("cullWaiting":0,"cullFailed":0})";

// Shortens each entry to file id, stage, destination if there is one, and a live mark, such as
// "1:backup@0+live". Order and cut-off can then be checked in one line, while reasons and links
// are left to the JSON comparison.
std::string attention_text(testdb::Fixture& f, std::int64_t limit) {
    auto rows = f.store->attention("j", limit);
    if (!rows) return rows.error().display();
    std::string out;
    for (const auto& a : *rows) {
        out += std::to_string(a.file_id) + ":" + a.stage + (a.dest_idx ? "@" + std::to_string(*a.dest_idx) : "") +
               (a.preview_live ? "+live" : "") + " ";
    }
    return out;
}

}  // namespace

TEST(StoreProgress, EmptyAndUnknownJobsCountZero) {
    testdb::Fixture f;
    // A job that doesn't exist is not an error for counts. It reads the same as a job without
    // files.
    EXPECT_EQ(json::write(db::to_json(*f.store->counts("unknown"))), zero_counts);
    add_job(f, {});
    EXPECT_EQ(json::write(db::to_json(*f.store->counts("j"))), zero_counts);
    EXPECT_TRUE(f.store->attention("j", 50)->empty());
    EXPECT_TRUE(f.store->review_items("j")->empty());
}

TEST(StoreProgress, CountsEveryState) {
    testdb::Fixture f;
    add_job(f, photos(12));
    // Files 0 to 5 each take a different photo state and 6 to 11 a different video state. All 12
    // were created as JPEG, so files 6 to 9 count as videos because of their video status and not
    // their kind.
    f.exec("UPDATE files SET preview_status = 'done', upload_status = 'done' WHERE id = 0;"
           "UPDATE files SET preview_status = 'failed', upload_status = 'failed' WHERE id = 1;"
           "UPDATE files SET preview_status = 'unsupported', upload_status = 'n/a' WHERE id = 2;"
           "UPDATE files SET preview_status = 'paired', upload_status = 'n/a' WHERE id = 3;"
           "UPDATE files SET preview_status = 'done', upload_status = 'review' WHERE id = 4;"
           "UPDATE files SET preview_status = 'plan', upload_status = 'n/a' WHERE id = 5;"
           "UPDATE files SET preview_status = 'n/a', upload_status = 'n/a', size = 500, video_sent = 100, "
           "  video_status = CASE id WHEN 6 THEN 'ready' WHEN 7 THEN 'processing' WHEN 8 THEN 'failed' "
           "  WHEN 9 THEN 'uploading' WHEN 10 THEN 'plan' ELSE 'off' END WHERE id >= 6;"
           "UPDATE files SET cull_status = CASE id WHEN 0 THEN 'done' WHEN 1 THEN 'waiting_model' "
           "  WHEN 2 THEN 'failed' ELSE cull_status END");
    auto c = *f.store->counts("j");
    // The values follow the order of the keys in zero_counts. Photos are files 0, 1 and 4, as
    // unsupported, paired and plan-held files are left out. Videos are 6 to 9: file 10 counts as
    // held and file 11 is off. Their bytes are 4 * 500 = 2000. For bytes sent, the ready and
    // processing videos count in full and the failed and uploading ones by their 100 sent, which
    // gives 1200.
    db::Counts expected{12, 3, 2, 1, 1, 1, 1, 1, 1, 1, 4, 1, 1, 1, 1, 2000, 500 + 500 + 100 + 100, 1, 1, 1};
    EXPECT_EQ(c, expected) << json::write(db::to_json(c));
}

TEST(StoreProgress, AttentionBranchesInOrderAndCutByTheLimit) {
    testdb::Fixture f;
    add_job(f, photos(8));
    // Rows written in an order unlike the documented one, so an order by insertion would show.
    f.exec("UPDATE jobs SET originals_hold_error = 'Plan holds RAW', originals_hold_upgrade_url = 'https://up';"
           "INSERT INTO originals (job_id, key, file_id, rel_path, status, error, upgrade_url) VALUES "
           "('j', 'k2', NULL, 'lost.cr2', 'held', NULL, 'https://up'), ('j', 'k1', 6, 'x', 'failed', 'boom', NULL);"
           "UPDATE files SET video_status = 'plan', video_upgrade_url = 'https://video' WHERE id = 7;"
           "UPDATE files SET preview_status = 'plan' WHERE id = 6;"
           "UPDATE files SET preview_status = 'unsupported' WHERE id = 5;"
           "UPDATE files SET video_status = 'failed' WHERE id = 4;"
           "UPDATE files SET upload_status = 'failed', upload_error = 'refused' WHERE id = 3;"
           "UPDATE files SET preview_status = 'failed' WHERE id = 2;"
           "UPDATE copies SET status = 'failed' WHERE file_id = 1 AND dest_idx = 1;"
           "UPDATE copies SET status = 'failed', error = 'disk full' WHERE file_id = 0;"
           "UPDATE copies SET status = 'failed' WHERE file_id = 1 AND dest_idx = 0;"
           "UPDATE files SET upload_status = 'done' WHERE id = 1");
    // Entries go by stage first, and backups then by file and destination. File 1 is marked live
    // because its upload is done. The original k2 has no file and shows file id 0.
    EXPECT_EQ(attention_text(f, 50),
              "0:backup@0 0:backup@1 1:backup@0+live 1:backup@1+live 2:preview 3:upload 4:video 5:unsupported "
              "6:plan 7:plan 6:originals 0:originals ");
    EXPECT_EQ(attention_text(f, 1), "0:backup@0 ");
    // The limit cuts the joined list and not each stage, so five entries take the four backups and
    // the first preview.
    EXPECT_EQ(attention_text(f, 5), "0:backup@0 0:backup@1 1:backup@0+live 1:backup@1+live 2:preview ");

    auto rows = *f.store->attention("j", 50);
    // The plan names come from the build settings, so the expected text follows them.
    std::string plans = VEDEVE_PAID_PLANS;
    // A row without an error of its own gets a standard reason for its stage, such as "Copy
    // failed". An original tied to a file shows that file's path, so k1 gives f6.jpg and not its
    // own 'x', while k2 without a file falls back to lost.cr2. The job's own hold is absent as
    // long as such rows exist.
    EXPECT_EQ(json::write(db::to_json_array(rows)),
              "["
              R"({"fileId":0,"relPath":"f0.jpg","stage":"backup","reason":"disk full","destIdx":0,"previewLive":false,"upgradeUrl":null},)"
              R"({"fileId":0,"relPath":"f0.jpg","stage":"backup","reason":"disk full","destIdx":1,"previewLive":false,"upgradeUrl":null},)"
              R"({"fileId":1,"relPath":"f1.jpg","stage":"backup","reason":"Copy failed","destIdx":0,"previewLive":true,"upgradeUrl":null},)"
              R"({"fileId":1,"relPath":"f1.jpg","stage":"backup","reason":"Copy failed","destIdx":1,"previewLive":true,"upgradeUrl":null},)"
              R"({"fileId":2,"relPath":"f2.jpg","stage":"preview","reason":"Preview failed","destIdx":null,"previewLive":false,"upgradeUrl":null},)"
              R"({"fileId":3,"relPath":"f3.jpg","stage":"upload","reason":"refused","destIdx":null,"previewLive":false,"upgradeUrl":null},)"
              R"({"fileId":4,"relPath":"f4.jpg","stage":"video","reason":"Video upload failed","destIdx":null,"previewLive":false,"upgradeUrl":null},)"
              R"({"fileId":5,"relPath":"f5.jpg","stage":"unsupported","reason":"Unsupported format · backed up, no preview","destIdx":null,"previewLive":false,"upgradeUrl":null},)"
              R"({"fileId":6,"relPath":"f6.jpg","stage":"plan","reason":"RAW publishing is available on )" + plans +
                  R"( · backed up, not published","destIdx":null,"previewLive":false,"upgradeUrl":null},)"
              R"({"fileId":7,"relPath":"f7.jpg","stage":"plan","reason":"Video publishing is available on )" + plans +
                  R"( · backed up, not published","destIdx":null,"previewLive":false,"upgradeUrl":"https://video"},)"
              R"({"fileId":6,"relPath":"f6.jpg","stage":"originals","reason":"boom","destIdx":null,"previewLive":false,"upgradeUrl":null},)"
              R"({"fileId":0,"relPath":"lost.cr2","stage":"originals","reason":"RAW original upload failed","destIdx":null,"previewLive":false,"upgradeUrl":"https://up"})"
              "]");

    // Without held or failed originals, the job-wide hold is listed instead.
    f.exec("DELETE FROM originals; UPDATE files SET video_error = 'Ask the owner' WHERE id = 7");
    rows = *f.store->attention("j", 50);
    // The 12 earlier entries lose two originals and gain one for the whole job, which makes 11.
    // That entry has no file, so it carries file id 0 and the folder name as its path.
    ASSERT_EQ(rows.size(), 11u);
    // A stored video error takes the place of the standard plan text.
    EXPECT_EQ(rows[9].reason, "Ask the owner");
    EXPECT_EQ(json::write(db::to_json(rows[10])),
              R"({"fileId":0,"relPath":"Trip","stage":"originals","reason":"Plan holds RAW","destIdx":null,)"
              R"("previewLive":false,"upgradeUrl":"https://up"})");
}

TEST(StoreProgress, ReviewItems) {
    testdb::Fixture f;
    add_job(f, photos(6));
    // Only files 0 to 3 should be listed. Files 4 and 5 have an upload status of 'n/a', and the
    // preview of file 5 isn't done either.
    f.exec("UPDATE files SET preview_status = 'done', preview_path = '/p/' || id;"
           "UPDATE files SET upload_status = CASE id WHEN 0 THEN 'review' WHEN 1 THEN 'pending' WHEN 2 THEN 'done' "
           "  WHEN 3 THEN 'failed' ELSE 'n/a' END;"
           "UPDATE files SET preview_status = 'pending' WHERE id = 5;"
           "UPDATE files SET rotate = 1, straighten = 0.1 WHERE id = 0;"
           "UPDATE files SET straighten = 1e300 WHERE id = 1");
    auto items = *f.store->review_items("j");
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(json::write(db::to_json(items[0])),
              R"({"fileId":0,"name":"f0.jpg","previewPath":"/p/0","basePath":null,"approved":false,"rotate":1,"straighten":0.1})");
    // Pending already counts as approved, because the file has left the review state. The huge
    // straighten value comes out as null and doesn't make the read fail, while the 0.1 of file 0
    // is kept.
    EXPECT_EQ(json::write(db::to_json(items[1])),
              R"({"fileId":1,"name":"f1.jpg","previewPath":"/p/1","basePath":null,"approved":true,"rotate":0,"straighten":null})");
    EXPECT_TRUE(items[2].approved);
    // A failed upload stays approved, so the failure doesn't send the file back to review.
    EXPECT_TRUE(items[3].approved);
    EXPECT_EQ(items[3].file_id, 3);
}
