// The job progress counters against a count of the rows themselves: after every kind of change
// the workers, the plan, the retry and the cull make, the counters and the reads built on them
// answer exactly what a fresh count over the files and copies answers.
#include <gtest/gtest.h>

#include <tuple>

#include "db/records_json.hpp"
#include "db_test_support.hpp"

using namespace vedeve;
using media::Kind;

namespace {

using Bucket = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string, std::int64_t,
                          std::int64_t, std::int64_t>;
using Originals = std::tuple<std::string, std::string, std::string, std::int64_t>;

// SQL fragment that sorts a file by kind first and place second, for queries that call the files
// table f. A JPEG gives '-' even when it is placed, an unplaced RAW file gives an empty string,
// and a RAW file in rejects gives 'other'. The labels must equal those stored in the counter
// tables, because the tests compare them as text.
const std::string raw_place =
    "CASE WHEN f.kind <> 'raw' THEN '-' WHEN f.cull_place IS NULL THEN '' WHEN f.cull_place = 'selects' "
    "THEN 'selects' ELSE 'other' END";
using Progress = std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

// Runs a query and turns each row into a tuple with the given reader. The store's lock is held
// until the function returns, so the reader must not call store methods that take it.
template <class Row, class Read>
std::vector<Row> rows_of(testdb::Fixture& f, const std::string& sql, Read read) {
    auto c = f.store->lock();
    auto st = c->prepare(sql);
    // Throwing makes a broken query fail the test. An empty result could pass for a match with
    // another empty result.
    if (!st) throw std::runtime_error(st.error().display());
    std::vector<Row> out;
    while (*st->step()) out.push_back(read(*st));
    return out;
}

// One row per job and combination of the four file states, counted over the files.
std::vector<Bucket> recounted_files(testdb::Fixture& f) {
    // Grouping and sorting by the same six columns gives each bucket once and in a fixed order, so
    // the two lists can be compared position by position. The place of a RAW file is part of the
    // key beside the four states.
    return rows_of<Bucket>(
        f,
        "SELECT job_id, upload_status, preview_status, video_status, cull_status, " + raw_place +
            ", COUNT(*), SUM(size), SUM(video_sent) FROM files f GROUP BY 1, 2, 3, 4, 5, 6 ORDER BY 1, 2, 3, 4, 5, 6",
        [](db::Statement& st) {
            // Columns are read by position from zero, so the order must follow the SELECT list and
            // the tuple together.
            return Bucket{*st.get<std::string>(0), *st.get<std::string>(1), *st.get<std::string>(2),
                          *st.get<std::string>(3), *st.get<std::string>(4), *st.get<std::string>(5),
                          *st.get<std::int64_t>(6), *st.get<std::int64_t>(7), *st.get<std::int64_t>(8)};
        });
}

// The stored counterpart of the recount. Buckets that fell back to zero are skipped, since GROUP
// BY never returns an empty group. The test is <> 0 and not > 0, so a count that went negative
// still appears and fails the comparison.
std::vector<Bucket> counted_files(testdb::Fixture& f) {
    return rows_of<Bucket>(
        f,
        "SELECT job_id, upload_status, preview_status, video_status, cull_status, raw_place, files, size, video_sent "
        "FROM file_counts WHERE files <> 0 ORDER BY 1, 2, 3, 4, 5, 6",
        [](db::Statement& st) {
            return Bucket{*st.get<std::string>(0), *st.get<std::string>(1), *st.get<std::string>(2),
                          *st.get<std::string>(3), *st.get<std::string>(4), *st.get<std::string>(5),
                          *st.get<std::int64_t>(6), *st.get<std::int64_t>(7), *st.get<std::int64_t>(8)};
        });
}

// RAW originals by job, state and where their file was placed, counted over the rows.
std::vector<Originals> recounted_originals(testdb::Fixture& f) {
    // The inner join drops originals without a file, and the kind test drops those that belong to
    // other files, such as videos.
    return rows_of<Originals>(f,
                              "SELECT o.job_id, o.status, " + raw_place +
                                  ", COUNT(*) FROM originals o JOIN files f ON f.job_id = o.job_id AND f.id = "
                                  "o.file_id WHERE f.kind = 'raw' GROUP BY 1, 2, 3 ORDER BY 1, 2, 3",
                              [](db::Statement& st) {
                                  return Originals{*st.get<std::string>(0), *st.get<std::string>(1),
                                                   *st.get<std::string>(2), *st.get<std::int64_t>(3)};
                              });
}

// No filter on kind is applied here, so an original wrongly counted for a file that isn't RAW
// would show up as an extra '-' bucket.
std::vector<Originals> counted_originals(testdb::Fixture& f) {
    return rows_of<Originals>(
        f, "SELECT job_id, status, raw_place, originals FROM original_counts WHERE originals <> 0 ORDER BY 1, 2, 3",
        [](db::Statement& st) {
            return Originals{*st.get<std::string>(0), *st.get<std::string>(1), *st.get<std::string>(2),
                             *st.get<std::int64_t>(3)};
        });
}

// The RAW-originals progress of every mode, as the rows themselves count it.
std::string recounted_originals_progress(testdb::Fixture& f, const std::string& job, db::OriginalsMode mode) {
    // Full mode leaves this empty and takes every RAW file, placed or not.
    std::string place;
    if (mode == db::OriginalsMode::Split) place = " AND f.cull_place IS NOT NULL";
    if (mode == db::OriginalsMode::Selects) place = " AND f.cull_place = 'selects'";
    // The total comes from the files, so a RAW file without an originals row is included.
    const auto total = f.value("SELECT COUNT(*) FROM files f WHERE f.job_id = '" + job + "' AND f.kind = 'raw'" + place);
    std::string out = std::to_string(total);
    // The order is uploaded, pending, held, failed, as in the string built from the store's
    // answer, and uploading counts as pending. Held is counted from rows alone, which fits jobs
    // without a job-wide hold. With one set, the store reports what is neither uploaded nor
    // failed.
    for (const char* status : {"'complete'", "'pending', 'uploading'", "'held'", "'failed'"})
        out += " " + std::to_string(f.value("SELECT COUNT(*) FROM originals o JOIN files f ON f.job_id = o.job_id AND "
                                            "f.id = o.file_id WHERE o.job_id = '" + job +
                                            "' AND f.kind = 'raw' AND o.status IN (" + status + ")" + place));
    return out;
}

// Writes the store's figures in the same order as the recount, so that both are compared as one
// string.
std::string read_originals_progress(testdb::Fixture& f, const std::string& job, db::OriginalsMode mode) {
    auto p = *f.store->originals_progress(job, mode);
    return std::to_string(p.total) + " " + std::to_string(p.uploaded) + " " + std::to_string(p.pending) + " " +
           std::to_string(p.held) + " " + std::to_string(p.failed);
}

// Each destination's progress as it was read from the copies and files themselves.
std::vector<Progress> recounted_progress(testdb::Fixture& f, const std::string& job) {
    // A destination with the full role counts all its copies, any other only those whose file is
    // in selects, so placing a file changes these figures without touching a copy. Bytes left
    // covers copies neither verified nor failed. SUM over no rows is NULL, hence the COALESCE to
    // 0, while COUNT gives 0 by itself.
    return rows_of<Progress>(
        f,
        "SELECT d.idx, d.role, "
        "(SELECT COUNT(*) FROM copies c JOIN files f ON f.job_id = c.job_id AND f.id = c.file_id WHERE c.job_id = "
        "  d.job_id AND c.dest_idx = d.idx AND c.status = 'verified' AND (d.role = 'full' OR f.cull_place = 'selects')), "
        "(SELECT COUNT(*) FROM copies c JOIN files f ON f.job_id = c.job_id AND f.id = c.file_id WHERE c.job_id = "
        "  d.job_id AND c.dest_idx = d.idx AND c.status = 'failed' AND (d.role = 'full' OR f.cull_place = 'selects')), "
        "(SELECT COUNT(*) FROM copies c JOIN files f ON f.job_id = c.job_id AND f.id = c.file_id WHERE c.job_id = "
        "  d.job_id AND c.dest_idx = d.idx AND (d.role = 'full' OR f.cull_place = 'selects')), "
        "(SELECT COALESCE(SUM(f.size), 0) FROM copies c JOIN files f ON f.job_id = c.job_id AND f.id = c.file_id "
        "  WHERE c.job_id = d.job_id AND c.dest_idx = d.idx AND c.status NOT IN ('verified', 'failed') "
        "  AND (d.role = 'full' OR f.cull_place = 'selects')) "
        "FROM destinations d WHERE d.job_id = '" + job + "' ORDER BY d.idx",
        [](db::Statement& st) {
            return Progress{*st.get<std::int64_t>(0), *st.get<std::string>(1), *st.get<std::int64_t>(2),
                            *st.get<std::int64_t>(3), *st.get<std::int64_t>(4), *st.get<std::int64_t>(5)};
        });
}

std::vector<Progress> read_progress(testdb::Fixture& f, const std::string& job) {
    std::vector<Progress> out;
    const auto progress = f.store->destination_progress(job);
    // A failed read throws, so it can't be taken for a job without destinations.
    if (!progress) throw std::runtime_error(progress.error().display());
    for (const auto& p : *progress)
        out.emplace_back(p.idx, std::string(p.role.text()), p.verified, p.failed, p.total, p.bytes_left);
    return out;
}

void add_job(testdb::Fixture& f, const std::string& id, bool selects) {
    db::NewJob j;
    j.id = id;
    j.source = "/src";
    j.folder_name = "Trip " + id;
    j.destinations = {"/d0/" + id, "/d1/" + id, "/d2/" + id};
    // With selects set, the third destination takes only the chosen files, so its figures depend
    // on cull placement.
    if (selects) j.roles = {db::DestinationRole::Full, db::DestinationRole::Full, db::DestinationRole::Selects};
    j.gallery = std::pair<std::string, std::string>{"g", "Gallery"};
    j.cull = true;
    std::vector<db::NewFile> files;
    for (int i = 0; i < 40; ++i) {
        // The order of the tests matters, since 9 also satisfies i % 5 == 4 and is odd. In each
        // ten files, 9 is a video, 4 is unsupported, 1, 3, 5 and 7 are RAW, and 0, 2, 6 and 8 are
        // JPEG. That makes 16 RAW, 16 JPEG, 4 videos and 4 unsupported files.
        const Kind kind = i % 10 == 9 ? Kind::Video : i % 5 == 4 ? Kind::Unsupported : i % 2 ? Kind::Raw : Kind::Jpeg;
        // Each file has its own size, from 1000 up to 2443 bytes, so a counter that moved the
        // wrong file shows in the byte sums even when the number of files is right.
        files.push_back({"f" + std::to_string(i), {}, static_cast<std::uint64_t>(1000 + i * 37), kind, {}, i % 6 == 3});
    }
    ASSERT_TRUE(f.store->create_job(j, files));
}

// Compares the raw counter tables first and then the store's reads built on them, which helps tell
// a wrong counter from a wrong read. The job names a and b are fixed here. Once a is deleted, its
// comparisons go on with an unknown job, which must read as empty on both sides.
void expect_counters_match(testdb::Fixture& f, const std::string& step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(counted_files(f), recounted_files(f));
    EXPECT_EQ(counted_originals(f), recounted_originals(f));
    for (const std::string job : {"a", "b"}) {
        EXPECT_EQ(read_progress(f, job), recounted_progress(f, job)) << job;
        for (auto mode : {db::OriginalsMode::Full, db::OriginalsMode::Split, db::OriginalsMode::Selects})
            EXPECT_EQ(read_originals_progress(f, job, mode), recounted_originals_progress(f, job, mode)) << job;
    }
}

}  // namespace

TEST(ProgressCounters, AgreeWithARecountAfterEveryKindOfChange) {
    testdb::Fixture f;
    add_job(f, "a", false);
    add_job(f, "b", true);
    // A first check before any change shows that creating the jobs filled the counters.
    expect_counters_match(f, "created");

    // The steps build on each other: each one changes what the earlier ones left behind, so their
    // order is part of the test. An ASSERT that fails inside a step leaves only that step's
    // function, and the comparison after it still runs.
    const struct {
        const char* step;
        std::function<void()> change;
    } steps[] = {
        {"copies verified and failed",
         [&] {
             for (int i = 0; i < 40; i += 3) ASSERT_TRUE(f.store->set_copy("a", i, i % 3, "verified", std::nullopt));
             // Files 1, 8, 15, 22, 29 and 36 fail on the selects destination while no file is
             // placed yet, so its reported failures stay at 0 for now.
             for (int i = 1; i < 40; i += 7) ASSERT_TRUE(f.store->set_copy("b", i, 2, "failed", std::string("gone")));
             ASSERT_TRUE(f.store->set_copy("b", 5, 0, "verified", std::nullopt));
             ASSERT_TRUE(f.store->set_copy("b", 5, 0, "verified", std::nullopt));  // the same state again
         }},
        {"files placed in selects and moved out again",
         [&] {
             // Placing the even files brings the failed copies of 8, 22 and 36 into the figures of
             // destination 2, though no copy changes in this step.
             for (int i = 0; i < 40; i += 2) ASSERT_TRUE(f.store->set_cull_place("b", i, std::string("selects")));
             // File 4 goes from selects to another place and file 6 back to none, the two ways of
             // leaving selects. After both, 18 files remain there.
             ASSERT_TRUE(f.store->set_cull_place("b", 4, std::string("rejects")));
             ASSERT_TRUE(f.store->set_cull_place("b", 6, std::nullopt));
         }},
        {"previews, uploads and videos",
         [&] {
             ASSERT_TRUE(f.store->set_preview("a", 0, "done", std::string("/p/0.jpg"), std::nullopt));
             ASSERT_TRUE(f.store->set_preview("a", 2, "failed", std::nullopt, std::string("decode")));
             ASSERT_TRUE(f.store->set_upload("a", 0, "done", std::string("asset"), std::nullopt));
             ASSERT_TRUE(f.store->set_video_status("a", 9, "uploading", std::nullopt));
             // Two sent values follow each other for one file, so the counted sum has to follow
             // the change in the column and not add up every value it sees.
             ASSERT_TRUE(f.store->set_video_sent("a", 9, 512));
             ASSERT_TRUE(f.store->set_video_sent("a", 9, 900));
             ASSERT_TRUE(f.store->set_video_status("a", 19, "failed", std::string("refused")));
         }},
        {"RAW originals recorded and moving through their states",
         [&] {
             // The odd ids include the videos 9, 19, 29 and 39. Their originals rows must stay out
             // of the counters, which leaves 16 RAW originals in each job.
             for (int i = 1; i < 40; i += 2) {
                 ASSERT_TRUE(f.store->ensure_original("a", "k" + std::to_string(i), i, "f" + std::to_string(i),
                                                      "sha", 10));
                 ASSERT_TRUE(f.store->ensure_original("b", "k" + std::to_string(i), i, "f" + std::to_string(i),
                                                      "sha", 10));
             }
             // An original without a file is not counted until it gets one, which happens at the
             // end of this step.
             ASSERT_TRUE(f.store->ensure_original("b", "lost", std::nullopt, "lost.cr2", "sha", 10));
             ASSERT_TRUE(f.store->set_original_status("a", "k1", "failed", std::string("boom"), std::nullopt));
             ASSERT_TRUE(f.store->set_original_status("a", "k3", "held", std::string("plan"), std::nullopt));
             ASSERT_TRUE(f.store->complete_original("b", "k5", "/p", "orig"));
             // File 7 is RAW, so its original moves to the selects bucket along with it. File 9 is
             // a video and keeps the '-' label wherever it is placed.
             ASSERT_TRUE(f.store->set_cull_place("b", 7, std::string("selects")));
             ASSERT_TRUE(f.store->set_cull_place("b", 9, std::string("rejects")));
             // Direct SQL reaches changes on the file's side and on the row's side. File 11 stops
             // being RAW, so its original must leave the counters, and the lost row now points to
             // RAW file 13 and must enter them. File 13 then has two originals.
             f.exec("UPDATE files SET kind = 'jpeg' WHERE job_id = 'a' AND id = 11;"
                    "UPDATE originals SET file_id = 13 WHERE job_id = 'b' AND key = 'lost'");
         }},
        {"the plan holds RAW photos and videos",
         [&] { ASSERT_TRUE(f.store->apply_plan("b", false, db::VideoPlan::Off)); }},
        {"cull states", [&] {
             ASSERT_TRUE(f.store->set_cull_status("a", 0, "done", std::nullopt));
             ASSERT_TRUE(f.store->set_cull_status("a", 1, "failed", std::string("model")));
         }},
        {"retry of everything failed", [&] { ASSERT_TRUE(f.store->reset_failed("b")); }},
        {"a size and a whole job's copies changed by hand",
         [&] {
             // A size change without a change of state must still move the byte sums. The copies
             // of b then change many rows in one statement, and those of destination 1 change back
             // in the next, so the counters must follow each row and not each statement.
             f.exec("UPDATE files SET size = size * 3 WHERE job_id = 'a' AND id % 4 = 0;"
                    "UPDATE copies SET status = 'verified' WHERE job_id = 'b';"
                    "UPDATE copies SET status = 'pending' WHERE job_id = 'b' AND dest_idx = 1");
         }},
        {"a job deleted", [&] {
             ASSERT_TRUE(f.store->set_job_status("a", "running"));
             ASSERT_TRUE(f.store->delete_job("a"));
             // The comparisons skip buckets that hold zero, so leftover rows for the deleted job
             // would go unnoticed there. Counting the rows themselves catches them.
             EXPECT_EQ(f.value("SELECT COUNT(*) FROM file_counts WHERE job_id = 'a'"), 0);
             EXPECT_EQ(f.value("SELECT COUNT(*) FROM copy_counts WHERE job_id = 'a'"), 0);
         }},
    };
    // Comparing after each step ties a mismatch to the change that caused it.
    for (const auto& s : steps) {
        s.change();
        expect_counters_match(f, s.step);
    }
}

// A database from before the counters opens with them counted from its rows, and keeps them.
TEST(ProgressCounters, AnOlderDatabaseIsCountedWhenItOpens) {
    testdb::Fixture f;
    add_job(f, "a", false);
    add_job(f, "b", true);
    // The older shape: the rows without counter tables or triggers, changed since.
    f.exec("DROP TRIGGER file_counts_delete; DROP TRIGGER file_counts_update;"
           "DROP TRIGGER copy_counts_files_update; DROP TRIGGER copy_counts_delete;"
           "DROP TRIGGER copy_counts_update; DROP TRIGGER progress_counts_job_delete;"
           "DROP TRIGGER original_counts_insert; DROP TRIGGER original_counts_delete;"
           "DROP TRIGGER original_counts_update; DROP TRIGGER original_counts_files_update;"
           "DROP TABLE file_counts; DROP TABLE copy_counts; DROP TABLE original_counts;"
           "INSERT INTO originals (job_id, key, file_id, rel_path, status) SELECT job_id, 'k' || id, id, rel_path, "
           "  CASE WHEN id % 3 = 0 THEN 'complete' ELSE 'pending' END FROM files WHERE kind = 'raw';"
           "UPDATE copies SET status = 'verified' WHERE file_id % 2 = 0;"
           "UPDATE copies SET status = 'failed' WHERE file_id % 5 = 1;"
           "UPDATE files SET cull_place = 'selects' WHERE id % 3 = 0;"
           "UPDATE files SET preview_status = 'done', upload_status = 'done' WHERE id % 4 = 0");
    // The expected values are taken while no counter tables exist. The recounts read only files,
    // copies, originals and destinations, so they work in this state.
    const auto expected_files = recounted_files(f);
    const auto expected_originals = recounted_originals(f);
    const auto expected_a = recounted_progress(f, "a");
    const auto expected_b = recounted_progress(f, "b");

    // The fixture lets go of its store first, so that a new open finds the older shape and has to
    // build the counters.
    f.store.reset();
    auto reopened = db::Store::open((f.dir / "vedeve.db").string());
    ASSERT_TRUE(reopened) << reopened.error().display();
    // The helpers read through the fixture, so it has to hold the reopened store from here on.
    f.store = *reopened;
    EXPECT_EQ(counted_files(f), expected_files);
    EXPECT_EQ(counted_originals(f), expected_originals);
    EXPECT_EQ(read_progress(f, "a"), expected_a);
    EXPECT_EQ(read_progress(f, "b"), expected_b);
    // Right totals after the open prove only the first count. This change shows that the triggers
    // are back as well: file 3 matched neither copy update above, so its copy really changes
    // state.
    ASSERT_TRUE(f.store->set_copy("a", 3, 0, "verified", std::nullopt));
    expect_counters_match(f, "a change after the reopen");
}

// The progress reads run on their own connection: they see every committed write at once, and
// a write transaction held open elsewhere neither blocks them nor shows them its rows early.
TEST(ProgressCounters, ReadsSeeCommittedWritesWithoutWaitingForTheWriter) {
    testdb::Fixture f;
    add_job(f, "a", false);
    ASSERT_TRUE(f.store->set_copy("a", 0, 0, "verified", std::nullopt));
    // Reading right after the write must already show it, although the read uses another
    // connection.
    EXPECT_EQ((*f.store->destination_progress("a"))[0].verified, 1);
    {
        auto c = f.store->lock();
        // The transaction is declared after the lock and so is destroyed before it, which means it
        // ends while the connection is still held.
        auto tx = db::Transaction::begin(*c);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(c->execute("UPDATE copies SET status = 'verified' WHERE job_id = 'a' AND dest_idx = 0"));
        // The writer's lock is held here: a read on the same connection would wait forever.
        auto during = f.store->destination_progress("a");
        ASSERT_TRUE(during) << during.error().display();
        // The open transaction has already set all 40 copies on destination 0 to verified, yet the
        // read must still give the last committed figure.
        EXPECT_EQ((*during)[0].verified, 1);
        ASSERT_TRUE(tx->commit());
    }
    // After the commit the same read gives 40, one copy for each file.
    EXPECT_EQ((*f.store->destination_progress("a"))[0].verified, 40);
    EXPECT_EQ(f.store->counts("a")->total_files, 40);
}
