/*
 * Checks the store's per-file state: edits, upload results, the list of recent previews, and
 * apply_plan, which holds or releases RAW files and videos. Files are created through add_job,
 * pushed into the wanted state with raw SQL, and then read back through the store or as one
 * compact text from states. File ids follow the order of the list given to add_job, counting from
 * 0, and both the SQL and the expected texts depend on it.
 */
#include <gtest/gtest.h>

#include "db_test_support.hpp"

using namespace vedeve;
using media::Kind;

namespace {

// The job has a gallery, so photos start with live preview and upload stages; without one these
// would be n/a and apply_plan would have little to change.
void add_job(testdb::Fixture& f, const std::string& pair_mode, bool review, std::vector<db::NewFile> files) {
    db::NewJob j;
    j.id = "j";
    j.source = "/src";
    j.folder_name = "Trip";
    j.destinations = {"/d"};
    j.gallery = std::pair<std::string, std::string>{"g", "Gallery"};
    j.pair_mode = pair_mode;
    j.review = review;
    ASSERT_TRUE(f.store->create_job(j, files));
}

db::NewFile file(const std::string& rel, std::optional<Kind> kind, bool paired = false) {
    return {rel, {}, 1, kind, {}, paired};
}

// Builds one entry per file in id order, as id:preview/upload/video. The n/a status has a slash of
// its own, so "0:plan/n/a/n/a" is plan, n/a, n/a.
std::string states(testdb::Fixture& f) {
    return f.value<std::string>(
        "select group_concat(s, ' ') from (select id || ':' || preview_status || '/' || upload_status || '/' || "
        "video_status as s from files order by id)");
}

}  // namespace

TEST(StoreFiles, RowsEditsAndUploads) {
    testdb::Fixture f;
    add_job(f, "both", false, {file("a.jpg", Kind::Jpeg), file("b.xyz", std::nullopt), file("c.jpg", Kind::Jpeg)});
    // An unknown kind text reads as no kind, and the row is still listed.
    f.exec("UPDATE files SET kind = 'weird' WHERE id = 1");
    auto rows = *f.store->files("j");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].kind, Kind::Jpeg);
    EXPECT_EQ(rows[1].kind, std::nullopt);
    EXPECT_EQ(rows[2].id, 2);
    EXPECT_TRUE(f.store->files("none")->empty());

    ASSERT_TRUE(f.store->set_edit("j", 0, 3, 1.5f));
    EXPECT_EQ(*f.store->rotate_of("j", 0), 3);
    EXPECT_FALSE(f.store->rotate_of("j", 9));
    // 256 is too large for rotate, so both rotate_of and edits must report a database error
    // instead of a wrapped value such as 0.
    f.exec("UPDATE files SET rotate = 256 WHERE id = 1");
    EXPECT_TRUE(f.store->rotate_of("j", 1).error().is_db());
    auto edits = f.store->edits("j", 0);
    ASSERT_TRUE(edits) << edits.error().display();
    EXPECT_EQ(edits->rotate, 3);
    EXPECT_EQ(edits->straighten, 1.5);
    EXPECT_EQ(f.store->edits("j", 9).error().display(), "Query returned no rows");
    // The lookup needs the job and the file id to match: file 0 exists, but not under this job.
    EXPECT_EQ(f.store->edits("other", 0).error().display(), "Query returned no rows");
    EXPECT_TRUE(f.store->edits("j", 1).error().is_db());

    ASSERT_TRUE(f.store->set_upload("j", 0, "done", std::string("asset-1"), std::nullopt));
    auto first_visible = f.value<std::string>("select first_visible_at from jobs");
    // These markers tell apart the two times: a repeated upload must renew uploaded_at but leave
    // first_visible_at as it was.
    f.exec("UPDATE files SET uploaded_at = '2000-01-01T00:00:00Z'; UPDATE jobs SET first_visible_at = 'kept'");
    // No asset id is passed here, and the stored asset-1 must survive.
    ASSERT_TRUE(f.store->set_upload("j", 0, "done", std::nullopt, std::nullopt));
    EXPECT_EQ(f.value<std::string>("select asset_id from files where id = 0"), "asset-1");
    EXPECT_NE(f.value<std::string>("select uploaded_at from files where id = 0"), "2000-01-01T00:00:00Z");
    EXPECT_EQ(f.value<std::string>("select first_visible_at from jobs"), "kept");
    auto uploaded = f.value<std::string>("select uploaded_at from files where id = 0");
    // A failure changes the status and error only; the asset id and time of the earlier upload
    // stay.
    ASSERT_TRUE(f.store->set_upload("j", 0, "failed", std::nullopt, std::string("refused")));
    EXPECT_EQ(f.value<std::string>("select upload_status||asset_id||uploaded_at||upload_error from files where id = 0"),
              "failedasset-1" + uploaded + "refused");
    EXPECT_FALSE(first_visible.empty());
}

TEST(StoreFiles, RecentPreviews) {
    testdb::Fixture f;
    std::vector<db::NewFile> files;
    for (int i = 0; i < 9; ++i) files.push_back(file("f" + std::to_string(i) + ".jpg", Kind::Jpeg));
    add_job(f, "both", false, files);
    // The seconds come from id % 3, so files 2, 5 and 8 would be the newest, and each is knocked
    // out for a different reason: failed upload, no preview path, no upload time. Files 1, 4 and 7
    // share second 1 and files 0, 3 and 6 second 0. The newest time comes first and, within a tie,
    // the higher id.
    f.exec("UPDATE files SET upload_status = 'done', preview_path = 'p' || id, uploaded_at = '2024-01-01T00:00:0' || (id % 3) || 'Z';"
           "UPDATE files SET uploaded_at = NULL WHERE id = 8;"
           "UPDATE files SET preview_path = NULL WHERE id = 5;"
           "UPDATE files SET upload_status = 'failed' WHERE id = 2");
    EXPECT_EQ(*f.store->recent_previews("j"), (std::vector<std::string>{"p7", "p4", "p1", "p6", "p3", "p0"}));
}

TEST(StoreFiles, ApplyPlanCases) {
    // Files: a RAW+JPEG pair (1), a pair whose JPEG is already published (2), a lone RAW (3) and a video.
    struct Case {
        // With "raw", the JPEG of a pair steps in while its RAW is held, and goes back to paired
        // once RAWs are allowed. With "both" it stays paired in either case.
        const char* pair_mode;
        bool review;
        bool raw;
        db::VideoPlan videos;
        // Status of file 5 before the plan. Held moves uploading back to plan but leaves
        // processing alone; Off turns plan into off but leaves pending. Allowed turns off into
        // pending in the case without review, and leaves it off in the one with review.
        const char* video_before;
        const char* expected;
        // Counts the held RAWs, files 0, 2 and 4; a held video doesn't add to it, as the first
        // case shows.
        std::int64_t held;
    } cases[] = {
        {"raw", false, false, db::VideoPlan::Held, "uploading",
         "0:plan/n/a/n/a 1:pending/pending/n/a 2:plan/n/a/n/a 3:pending/done/n/a 4:plan/n/a/n/a 5:n/a/n/a/plan", 3},
        {"raw", true, false, db::VideoPlan::Off, "pending",
         "0:plan/n/a/n/a 1:pending/review/n/a 2:plan/n/a/n/a 3:pending/done/n/a 4:plan/n/a/n/a 5:n/a/n/a/pending", 3},
        {"both", false, false, db::VideoPlan::Off, "plan",
         "0:plan/n/a/n/a 1:paired/n/a/n/a 2:plan/n/a/n/a 3:pending/done/n/a 4:plan/n/a/n/a 5:n/a/n/a/off", 3},
        {"raw", false, true, db::VideoPlan::Allowed, "off",
         "0:pending/pending/n/a 1:paired/n/a/n/a 2:paired/n/a/n/a 3:pending/done/n/a 4:pending/pending/n/a "
         "5:n/a/n/a/pending", 0},
        {"both", true, true, db::VideoPlan::Allowed, "off",
         "0:pending/review/n/a 1:paired/n/a/n/a 2:pending/review/n/a 3:pending/done/n/a 4:pending/review/n/a "
         "5:n/a/n/a/off", 0},
        {"raw", false, true, db::VideoPlan::Held, "processing",
         "0:pending/pending/n/a 1:paired/n/a/n/a 2:paired/n/a/n/a 3:pending/done/n/a 4:pending/pending/n/a "
         "5:n/a/n/a/processing", 0},
    };
    for (const auto& c : cases) {
        testdb::Fixture f;
        add_job(f, c.pair_mode, c.review,
                {file("D/1.CR2", Kind::Raw), file("D/1.JPG", Kind::Jpeg, true), file("D/2.CR2", Kind::Raw),
                 file("D/2.jpg", Kind::Jpeg, true), file("E/3.NEF", Kind::Raw), file("D/v.mp4", Kind::Video)});
        // The JPEG of pair 2 is already in the gallery; with raw true, the RAWs start held.
        f.exec("UPDATE files SET preview_status = 'pending', upload_status = 'done' WHERE id = 3;"
               "UPDATE files SET video_status = '" + std::string(c.video_before) + "', video_error = 'e' WHERE id = 5");
        // create_job leaves these RAWs pending, so without this step the cases with raw true would
        // start released and prove nothing about releasing them. In "raw" mode file 2 then becomes
        // paired, not pending, because its JPEG is already published.
        if (c.raw) f.exec("UPDATE files SET preview_status = 'plan', upload_status = 'n/a' WHERE kind = 'raw'");
        std::string label = std::string(c.pair_mode) + (c.review ? " review" : "") + (c.raw ? " raw" : " no-raw");
        auto held = f.store->apply_plan("j", c.raw, c.videos);
        ASSERT_TRUE(held) << label;
        EXPECT_EQ(*held, c.held) << label;
        EXPECT_EQ(states(f), c.expected) << label;
        // Applying the same plan again must change nothing and still return the full number of
        // held files, not just those newly held.
        auto again = f.store->apply_plan("j", c.raw, c.videos);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, c.held) << label;
        EXPECT_EQ(states(f), c.expected) << label << " (twice)";
    }
}

// A missing job is an error, so a caller can tell it from a plan that holds no files.
TEST(StoreFiles, ApplyPlanOnMissingJobFails) {
    testdb::Fixture f;
    auto r = f.store->apply_plan("missing", false, db::VideoPlan::Off);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Query returned no rows");
}

// The RAW is already published, so it isn't held even with raw off: the count is 0 and its
// statuses stay. The video goes from uploading back to plan, which must also drop its old error
// and upgrade address.
TEST(StoreFiles, ApplyPlanClearsVideoErrorsAndKeepsPublishedRaws) {
    testdb::Fixture f;
    add_job(f, "raw", false, {file("a.CR2", Kind::Raw), file("v.mp4", Kind::Video)});
    f.exec("UPDATE files SET upload_status = 'done' WHERE id = 0;"
           "UPDATE files SET video_status = 'uploading', video_error = 'e', video_upgrade_url = 'u' WHERE id = 1");
    EXPECT_EQ(*f.store->apply_plan("j", false, db::VideoPlan::Held), 0);
    EXPECT_EQ(f.value<std::string>("select video_status||quote(video_error)||quote(video_upgrade_url) from files where id = 1"),
              "planNULLNULL");
    EXPECT_EQ(f.value<std::string>("select preview_status||upload_status from files where id = 0"), "pendingdone");
}
