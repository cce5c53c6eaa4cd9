/*
 * Checks the records of RAW original uploads: the per-job progress summary in its different modes,
 * and the life of single rows and their uploaded parts. The progress test starts from one example
 * job and changes its rows by SQL step by step, so each expectation builds on the state before it.
 * The row test adds a further original to the same example and takes it from creation through a
 * failure to completion.
 */
#include <gtest/gtest.h>

#include "db/records_json.hpp"
#include "db_test_support.hpp"

using namespace vedeve;

namespace {

// Ten RAW files (ids 0-9) and two JPEGs (10, 11); originals rows for eight of the RAW files.
void example_job(testdb::Fixture& f) {
    db::NewJob j;
    j.id = "j";
    j.source = "/src";
    j.folder_name = "Trip";
    std::vector<db::NewFile> files;
    for (int i = 0; i < 10; ++i) files.push_back({"r" + std::to_string(i) + ".cr2", {}, 1, media::Kind::Raw, {}, false});
    for (int i = 0; i < 2; ++i) files.push_back({"j" + std::to_string(i) + ".jpg", {}, 1, media::Kind::Jpeg, {}, false});
    ASSERT_TRUE(f.store->create_job(j, files));
    // Files 8 and 9 get no row, yet they belong to the total. Row z has no file and row y points
    // to a JPEG, so neither may be counted.
    f.exec("INSERT INTO originals (job_id, key, file_id, rel_path, status, error) VALUES "
           "('j','a',0,'r0','complete',NULL), ('j','b',1,'r1','complete',NULL), ('j','c',2,'r2','complete',NULL), "
           "('j','d',3,'r3','pending',NULL), ('j','e',4,'r4','pending',NULL), ('j','f',5,'r5','uploading',NULL), "
           "('j','g',6,'r6','held',NULL), ('j','h',7,'r7','failed',NULL), ('j','z',NULL,'lost','failed',NULL), "
           "('j','y',10,'j0','complete',NULL)");
}

// On failure the error text is returned, so a failed comparison shows the reason.
std::string progress(testdb::Fixture& f, db::OriginalsMode mode, const std::string& job = "j") {
    auto p = f.store->originals_progress(job, mode);
    return p ? json::write(db::to_json(*p)) : p.error().display();
}

}  // namespace

TEST(StoreOriginals, ProgressOfTheDocumentedExample) {
    testdb::Fixture f;
    example_job(f);
    // Total is the 10 RAW files. Uploaded is a, b and c, pending is d, e and the uploading f, held
    // is g and failed is h.
    EXPECT_EQ(progress(f, db::OriginalsMode::Full),
              R"({"mode":"full","total":10,"uploaded":3,"pending":3,"held":1,"failed":1,"message":null})");
    EXPECT_EQ(progress(f, db::OriginalsMode::Off),
              R"({"mode":"off","total":0,"uploaded":0,"pending":0,"held":0,"failed":0,"message":null})");

    f.exec("UPDATE jobs SET originals_hold_error = 'Your plan holds RAW originals'");
    EXPECT_TRUE(*f.store->originals_held("j"));
    // With a hold on the whole job, held becomes all that is neither uploaded nor failed: 10 - 3 -
    // 1 = 6. Pending stays at 3, so the figures overlap and don't add up to the total.
    EXPECT_EQ(progress(f, db::OriginalsMode::Full),
              R"({"mode":"full","total":10,"uploaded":3,"pending":3,"held":6,"failed":1,)"
              R"("message":"Your plan holds RAW originals"})");
    // An error on a row now takes the place of the job's hold message.
    f.exec("UPDATE originals SET error = 'second' WHERE key = 'h'; UPDATE originals SET error = 'first' WHERE key = 'g'");
    EXPECT_EQ(f.store->originals_progress("j", db::OriginalsMode::Full)->message, "first");

    // Uploaded and failed beyond the total never give a negative hold.
    f.exec("UPDATE files SET cull_place = 'selects' WHERE id IN (0, 1); UPDATE files SET cull_place = 'others' WHERE id = 7");
    // Only files 0 and 1 are in selects, and both are uploaded: 2 - 2 - 0 leaves nothing held. The
    // message still comes from row g, whose file has no place, so the mode doesn't narrow it.
    EXPECT_EQ(progress(f, db::OriginalsMode::Selects),
              R"({"mode":"selects","total":2,"uploaded":2,"pending":0,"held":0,"failed":0,"message":"first"})");
    // Split takes every placed file, so file 7 joins with its failure: 3 - 2 - 1 = 0 held.
    EXPECT_EQ(progress(f, db::OriginalsMode::Split),
              R"({"mode":"split","total":3,"uploaded":2,"pending":0,"held":0,"failed":1,"message":"first"})");
    EXPECT_EQ(progress(f, db::OriginalsMode::Full, "missing"),
              R"({"mode":"full","total":0,"uploaded":0,"pending":0,"held":0,"failed":0,"message":null})");
    // An unknown job has an all-zero progress, but asking whether it is held is an error.
    EXPECT_FALSE(f.store->originals_held("missing"));
}

TEST(StoreOriginals, RowsAndParts) {
    testdb::Fixture f;
    example_job(f);
    ASSERT_TRUE(f.store->ensure_original("j", "new", 7, "r7.cr2", "abc", 10));
    f.exec("UPDATE originals SET status = 'uploading', original_id = 'o', restarts = 2 WHERE key = 'new'");
    // A second call with the same key refreshes the path, hash and size but keeps the upload
    // state, and a missing file id doesn't erase the stored 7.
    ASSERT_TRUE(f.store->ensure_original("j", "new", std::nullopt, "moved.cr2", "def", 20));
    auto row = *f.store->original("j", "new");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, "uploading");
    EXPECT_EQ(row->original_id, "o");
    EXPECT_EQ(row->restarts, 2);
    EXPECT_EQ(row->sha256, "def");
    EXPECT_EQ(row->size, 20);
    EXPECT_EQ(row->path, "");
    // Joining with || gives NULL if either side is NULL, so this text also proves that the file id
    // survived.
    EXPECT_EQ(f.value<std::string>("select file_id||rel_path from originals where key = 'new'"), "7moved.cr2");

    auto bare = *f.store->original("j", "a");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->sha256, "");
    EXPECT_EQ(bare->size, 0);
    EXPECT_EQ(*f.store->original("j", "nope"), std::nullopt);

    // Parts arrive out of order and part 3 comes twice. The later etag wins, and the list is read
    // back by part number.
    for (auto [n, etag] : std::vector<std::pair<int, const char*>>{{3, "e3"}, {1, "e1"}, {3, "e3b"}, {2, "e2"}})
        ASSERT_TRUE(f.store->record_original_part("j", "new", n, etag));
    EXPECT_EQ(*f.store->original_done_parts("j", "new"),
              (std::vector<std::pair<std::int64_t, std::string>>{{1, "e1"}, {2, "e2"}, {3, "e3b"}}));

    ASSERT_TRUE(f.store->set_original_status("j", "new", "failed", std::string("boom"), std::nullopt));
    EXPECT_EQ(f.value<std::string>("select status||error from originals where key = 'new'"), "failedboom");
    // Completion replaces the original id and clears the earlier error.
    ASSERT_TRUE(f.store->complete_original("j", "new", "Archive/r7.cr2", "o2"));
    EXPECT_EQ(f.value<std::string>("select status||path||original_id||quote(error)||quote(upgrade_url) from originals "
                                   "where key = 'new'"),
              "completeArchive/r7.cr2o2NULLNULL");
}
