/*
 * Checks how the store tracks the copy of each file on each destination: statuses, progress sums,
 * source hashes and the reset of failed work. Each test creates a small job through add_job,
 * changes it through the store or with raw SQL, and reads it back. Raw SQL plants states directly,
 * such as failed stages and half-finished uploads. The last test has several threads share one
 * store.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "db_test_support.hpp"

using namespace vedeve;

namespace {

// Makes one destination per role, named /d0, /d1 and so on, and files of 100, 200, 300 bytes in
// turn, so that byte totals can be worked out by hand.
void add_job(testdb::Fixture& f, std::vector<db::DestinationRole> roles, int files) {
    db::NewJob j;
    j.id = "j";
    j.source = "/src";
    j.folder_name = "Trip";
    for (std::size_t i = 0; i < roles.size(); ++i) j.destinations.push_back("/d" + std::to_string(i));
    j.roles = roles;
    std::vector<db::NewFile> list;
    for (int i = 0; i < files; ++i)
        list.push_back({"f" + std::to_string(i) + ".jpg", {}, static_cast<std::uint64_t>(100 * (i + 1)), media::Kind::Jpeg, {}, false});
    ASSERT_TRUE(f.store->create_job(j, list));
}

}  // namespace

TEST(StoreCopies, EntriesStatusesAndProgress) {
    testdb::Fixture f;
    EXPECT_TRUE(f.store->destination_progress("j")->empty());
    add_job(f, {db::DestinationRole::Full, db::DestinationRole::Selects}, 3);
    f.exec("UPDATE destinations SET role = 'Selects' WHERE idx = 0");  // not the exact word: full
    auto roles = *f.store->destination_roles("j");
    EXPECT_EQ(roles, (std::vector<db::DestinationRole>{db::DestinationRole::Full, db::DestinationRole::Selects}));
    EXPECT_EQ(*f.store->destinations("j"), (std::vector<std::string>{"/d0", "/d1"}));

    ASSERT_TRUE(f.store->set_copy("j", 0, 0, "verified", std::nullopt));
    ASSERT_TRUE(f.store->set_copy("j", 1, 0, "failed", std::string("disk full")));
    ASSERT_TRUE(f.store->set_copy("j", 9, 0, "verified", std::nullopt));  // no such row: no error
    EXPECT_EQ(*f.store->copy_status("j", 1, 0), "failed");
    EXPECT_EQ(f.store->copy_status("j", 9, 0).error().display(), "Query returned no rows");
    EXPECT_EQ(*f.store->pending_copies("j", 0), (std::vector<std::int64_t>{2}));

    auto progress = *f.store->destination_progress("j");
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].verified, 1);
    EXPECT_EQ(progress[0].failed, 1);
    EXPECT_EQ(progress[0].total, 3);
    // The sizes are 100 verified, 200 failed and 300 pending. Only the pending file counts as
    // bytes left; the failed one does not.
    EXPECT_EQ(progress[0].bytes_left, 300);
    // No file is placed in Selects yet: the selects destination reports nothing.
    EXPECT_EQ(progress[1].total, 0);
    EXPECT_EQ(progress[1].bytes_left, 0);

    f.exec("UPDATE files SET cull_place = 'selects' WHERE id IN (0, 1)");
    ASSERT_TRUE(f.store->set_copy("j", 0, 1, "verified", std::nullopt));
    ASSERT_TRUE(f.store->set_copy("j", 1, 1, "unselected", std::nullopt));
    progress = *f.store->destination_progress("j");
    EXPECT_EQ(progress[1].verified, 1);
    EXPECT_EQ(progress[1].failed, 0);
    EXPECT_EQ(progress[1].total, 2);
    // File 0 is verified, so of the two placed files only file 1 is left with its 200 bytes.
    // Unselected counts as neither verified nor failed but still as work, and file 2 is outside
    // the total because it is not placed.
    EXPECT_EQ(progress[1].bytes_left, 200);
}

TEST(StoreCopies, SourceHashIsRecordedOnce) {
    testdb::Fixture f;
    add_job(f, {db::DestinationRole::Full}, 1);
    EXPECT_EQ(*f.store->source_hash("j", 0), std::nullopt);
    EXPECT_EQ(*f.store->record_source_hash("j", 0, "aaa"), std::nullopt);
    EXPECT_EQ(*f.store->record_source_hash("j", 0, "aaa"), std::nullopt);
    // An empty answer means the hash was stored or equals the stored one. A different hash gets
    // the earlier one back, aaa, and does not replace it.
    EXPECT_EQ(*f.store->record_source_hash("j", 0, "bbb"), "aaa");
    EXPECT_EQ(*f.store->source_hash("j", 0), "aaa");
    EXPECT_FALSE(f.store->record_source_hash("j", 5, "x"));
    EXPECT_FALSE(f.store->source_hash("j", 5));
}

TEST(StoreCopies, ResetFailedPutsWorkBack) {
    testdb::Fixture f;
    add_job(f, {db::DestinationRole::Full}, 2);
    EXPECT_EQ(*f.store->reset_failed("j"), 0);
    f.exec("UPDATE copies SET status = 'failed', error = 'e' WHERE file_id = 0;"
           "UPDATE files SET preview_status = 'failed', preview_error = 'p', upload_status = 'failed', "
           "upload_error = 'u', video_status = 'failed', video_error = 'v', cull_status = 'failed', cull_error = 'c' "
           "WHERE id = 1;"
           "INSERT INTO originals (job_id, key, rel_path, original_id, upload_id, part_size, expires_at, status, "
           "error, upgrade_url, restarts) VALUES "
           "('j', 'held', 'a.cr2', 'o1', 'u1', 8, 'x', 'held', 'plan', 'http://up', 2),"
           "('j', 'held-new', 'b.cr2', NULL, NULL, NULL, NULL, 'held', 'plan', NULL, 0),"
           "('j', 'failed', 'c.cr2', 'o3', 'u3', 8, 'x', 'failed', 'boom', NULL, 3),"
           "('j', 'done', 'd.cr2', 'o4', 'u4', 8, 'x', 'done', NULL, NULL, 0);"
           "INSERT INTO original_parts VALUES ('j', 'held', 1, 'e1'), ('j', 'failed', 1, 'e2'), ('j', 'done', 1, 'e3');"
           "UPDATE jobs SET originals_hold_error = 'plan', originals_hold_upgrade_url = 'http://up'");
    // The sum counts one copy, four stages of file 1, three originals (held, held-new and failed)
    // and the job's hold. The done original is not counted.
    EXPECT_EQ(*f.store->reset_failed("j"), 1 + 4 + 3 + 1);
    // quote turns NULL into text; joined as it is, a NULL would make the whole result NULL.
    EXPECT_EQ(f.value<std::string>("select status || quote(error) from copies where file_id = 0"), "pendingNULL");
    EXPECT_EQ(f.value<std::string>("select preview_status||upload_status||video_status||cull_status||"
                                   "quote(preview_error)||quote(upload_error)||quote(video_error)||quote(cull_error) "
                                   "from files where id = 1"),
              "pendingpendingpendingpendingNULLNULLNULLNULL");
    // A held upload that has ids goes on as uploading and keeps them and its 2 restarts, while one
    // without goes to pending. A failed one drops its ids and part size and its restarts go from 3
    // to 0, so it begins anew.
    EXPECT_EQ(f.value<std::string>(
                  "select group_concat(key||':'||status||':'||quote(original_id)||':'||quote(upload_id)||':'||"
                  "quote(part_size)||':'||quote(error)||':'||quote(upgrade_url)||':'||restarts, ' ') from "
                  "(select * from originals order by key)"),
              "done:done:'o4':'u4':8:NULL:NULL:0 failed:pending:NULL:NULL:NULL:NULL:NULL:0 "
              "held:uploading:'o1':'u1':8:NULL:NULL:2 held-new:pending:NULL:NULL:NULL:NULL:NULL:0");
    // The failed original's part goes with its dropped upload; the held one keeps its part because
    // that upload goes on.
    EXPECT_EQ(f.value<std::string>("select group_concat(key, ',') from (select key from original_parts order by key)"),
              "done,held");
    EXPECT_EQ(f.value<std::string>("select quote(originals_hold_error)||quote(originals_hold_upgrade_url) from jobs"),
              "NULLNULL");
}

TEST(StoreCopies, ConcurrentFirstReadsStoreOneHash) {
    testdb::Fixture f;
    add_job(f, {db::DestinationRole::Full, db::DestinationRole::Full, db::DestinationRole::Full}, 1);
    std::atomic<int> stored{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i)
        workers.emplace_back([&, i] {
            // The thread whose hash is stored gets an empty answer; the others get that hash back,
            // because all eight differ. A count of 1 therefore shows that looking and writing act
            // as one step. An error is not counted.
            auto earlier = f.store->record_source_hash("j", 0, "hash-" + std::to_string(i));
            if (earlier && !*earlier) ++stored;
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(stored.load(), 1);
    EXPECT_TRUE(f.store->source_hash("j", 0)->has_value());
}
