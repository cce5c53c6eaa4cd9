/*
 * Checks how the store keeps and reports the upload state of a job's videos, using a fixture
 * database that add_videos fills. Each test puts rows into a state with raw SQL or the store's
 * setters, then compares what the store's queries or the table itself say. File ids follow
 * insertion order from 0, so id 4 is v4.mp4 and the SQL can pick rows by number.
 */
#include <gtest/gtest.h>

#include "db/records_json.hpp"
#include "db_test_support.hpp"

using namespace vedeve;

namespace {

// Each file is given the same size, 5,000,000 bytes, which later shows up as a full sent count. A
// failed ASSERT here leaves only this helper; the calling test carries on.
void add_videos(testdb::Fixture& f, int n) {
    db::NewJob j;
    j.id = "j";
    j.source = "/src";
    j.folder_name = "Trip";
    j.gallery = std::pair<std::string, std::string>{"g", "Gallery"};
    std::vector<db::NewFile> files;
    for (int i = 0; i < n; ++i) files.push_back({"v" + std::to_string(i) + ".mp4", {}, 5'000'000, media::Kind::Video, {}, false});
    ASSERT_TRUE(f.store->create_job(j, files));
}

}  // namespace

TEST(StoreVideos, ItemsComeByStageRankThenIdCappedAt50) {
    testdb::Fixture f;
    add_videos(f, 96);  // 60 of them in a listed stage
    // Stages cycle through every word, so each group is spread over the ids.
    f.exec("UPDATE files SET video_sent = 1000000, video_status = CASE id % 8 WHEN 0 THEN 'ready' "
           "WHEN 1 THEN 'pending' WHEN 2 THEN 'failed' WHEN 3 THEN 'processing' WHEN 4 THEN 'uploading' "
           "WHEN 5 THEN 'off' WHEN 6 THEN 'plan' ELSE 'n/a' END");
    auto items = *f.store->video_items("j");
    // Each stage holds 96 / 8 = 12 files. The first four listed stages take 48 places, so the cap
    // leaves room for just two of the 'ready' ones.
    ASSERT_EQ(items.size(), 50u);
    std::vector<std::string> order{"uploading", "processing", "failed", "pending", "ready"};
    std::size_t rank = 0;
    std::int64_t last = -1;
    for (const auto& v : items) {
        // The rank only moves forward: a status belonging to an earlier stage runs it off the end
        // and trips the assert below. Resetting last lets ids start low again in each new stage.
        while (rank < order.size() && order[rank] != v.status) {
            ++rank;
            last = -1;
        }
        ASSERT_LT(rank, order.size()) << v.status << " out of order";
        EXPECT_GT(v.file_id, last);
        last = v.file_id;
        // The column holds 1,000,000 for every row, but a video past its upload reports its whole
        // size.
        EXPECT_EQ(v.sent, v.status == "processing" || v.status == "ready" ? 5'000'000 : 1'000'000);
    }
    EXPECT_EQ(items.front().status, "uploading");
    EXPECT_EQ(items.back().status, "ready");
    EXPECT_EQ(json::write(db::to_json(items.front())),
              R"({"fileId":4,"relPath":"v4.mp4","status":"uploading","bytes":5000000,"sent":1000000})");
}

TEST(StoreVideos, NoticeQueueAndProcessing) {
    testdb::Fixture f;
    add_videos(f, 4);
    EXPECT_EQ(*f.store->video_notice("j"), std::nullopt);  // "off" without message
    f.exec("UPDATE files SET video_error = 'Videos need a plan' WHERE id = 2");
    EXPECT_EQ(*f.store->video_notice("j"), "Videos need a plan");
    f.exec("UPDATE files SET video_status = 'pending' WHERE id IN (3, 1);"
           "UPDATE files SET video_status = 'processing', video_id = 'v0' WHERE id = 0;"
           "UPDATE files SET video_status = 'processing' WHERE id = 2");
    // Ids come back ascending, although the update named 3 before 1.
    EXPECT_EQ(*f.store->queued_videos("j"), (std::vector<std::int64_t>{1, 3}));
    // File 2 is processing too, but it has no video_id and so is left out.
    EXPECT_EQ(*f.store->processing_videos("j"), (std::vector<std::pair<std::int64_t, std::string>>{{0, "v0"}}));
    EXPECT_EQ(*f.store->video_status("j", 0), "processing");
    EXPECT_FALSE(f.store->video_status("j", 9));
    EXPECT_FALSE(f.store->video("j", 9));
}

TEST(StoreVideos, StatusUploadSentAndHold) {
    testdb::Fixture f;
    add_videos(f, 5);
    ASSERT_TRUE(f.store->set_video_status("j", 0, "processing", std::nullopt));
    EXPECT_EQ(f.value<std::string>("select quote(first_visible_at) from jobs"), "NULL");
    ASSERT_TRUE(f.store->set_video_status("j", 0, "ready", std::nullopt));
    auto first = f.value<std::string>("select first_visible_at from jobs");
    // A marker value shows whether the second ready video overwrites the time set by the first.
    f.exec("UPDATE jobs SET first_visible_at = 'earlier'");
    ASSERT_TRUE(f.store->set_video_status("j", 1, "ready", std::nullopt));
    EXPECT_EQ(f.value<std::string>("select first_visible_at from jobs"), "earlier");
    EXPECT_EQ(first.size(), 20u);

    ASSERT_TRUE(f.store->set_video_upload("j", 2, std::pair<std::string, std::string>{"https://tus/1", "s1"}));
    ASSERT_TRUE(f.store->set_video_sent("j", 2, 4096));
    auto row = *f.store->video("j", 2);
    EXPECT_EQ(row.rel_path, "v2.mp4");
    EXPECT_EQ(row.size, 5'000'000);
    EXPECT_EQ(row.video_upload_url, "https://tus/1");
    EXPECT_EQ(row.video_upload_stream, "s1");
    EXPECT_EQ(f.value("select video_sent from files where id = 2"), 4096);
    ASSERT_TRUE(f.store->set_video_upload("j", 2, std::nullopt));
    // quote() turns NULL into text, since joining a bare NULL with || would make the whole result
    // NULL. Clearing the upload also sets the 4096 sent bytes back to 0.
    EXPECT_EQ(f.value<std::string>("select quote(video_upload_url)||quote(video_upload_stream)||video_sent from files where id = 2"),
              "NULLNULL0");

    f.exec("UPDATE files SET video_status = 'pending' WHERE id = 2; UPDATE files SET video_status = 'uploading' WHERE id = 3;"
           "UPDATE files SET video_status = 'failed', video_error = 'old' WHERE id = 4");
    // Only the pending and uploading rows (2 and 3) are held; ready and failed ones keep their
    // status and error.
    ASSERT_TRUE(f.store->hold_videos("j", "plan", "Needs a plan", std::string("https://up")));
    EXPECT_EQ(f.value<std::string>("select group_concat(video_status||'/'||coalesce(video_error,'-')||'/'||"
                                   "coalesce(video_upgrade_url,'-'), ' ') from (select * from files order by id)"),
              "ready/-/- ready/-/- plan/Needs a plan/https://up plan/Needs a plan/https://up failed/old/-");
}
