/*
 * Checks the life of a job in the store: creating it with its destinations, files and copies,
 * reading it back, changing its status, and deleting or discarding it. Jobs are built by new_job
 * and new_file, with each test setting only the fields it is about. Raw SQL then looks at the
 * tables directly or plants values that the setters wouldn't write. Calls that change a job under
 * a condition return whether they did, so a test often makes the same call twice, or on a missing
 * job, to see false without an error.
 */
#include <gtest/gtest.h>

#include "db/card_check.hpp"
#include "db/store.hpp"
#include "db_test_support.hpp"

using namespace vedeve;
using media::Kind;

namespace {

// Sets no gallery, roles, review or culling. Without a gallery the preview, upload and video
// stages start as n/a, so a test about those has to add one.
db::NewJob new_job(const std::string& id, std::vector<std::string> destinations) {
    db::NewJob j;
    j.id = id;
    j.source = "/media/u/CARD";
    j.source_label = "CARD";
    j.folder_name = "Wedding";
    j.destinations = std::move(destinations);
    j.preview_long_edge = 2048;
    j.preview_quality = 85;
    return j;
}

// The fixed size of 100 matters: the job_timing check expects 200 for a job with two of these
// files.
db::NewFile new_file(const std::string& rel, std::optional<Kind> kind, bool paired = false) {
    db::NewFile f;
    f.rel_path = rel;
    f.size = 100;
    f.kind = kind;
    f.paired = paired;
    return f;
}

}  // namespace

TEST(StoreJobs, CreateWritesJobDestinationsFilesAndCopies) {
    testdb::Fixture f;
    auto job = new_job("j1", {"/b/one", "/b/two"});
    // Roles match destinations by position, so /b/one is full and /b/two is selects.
    job.roles = {db::DestinationRole::Full, db::DestinationRole::Selects};
    job.card_number = 7;
    // An empty card folder is filled in from the card number, giving "Card 7"; the card name has
    // no such fallback and stays empty.
    job.card_folder = "";
    std::vector<db::NewFile> files{new_file("A/1.JPG", Kind::Jpeg), new_file("A/1.CR2", Kind::Raw),
                                   new_file("A/2.MP4", Kind::Video)};
    files[0].dest_rel = "Renamed/1.JPG";
    files[0].face_count = 2;
    ASSERT_TRUE(f.store->create_job(job, files));
    EXPECT_EQ(f.value<std::string>("select status from jobs"), "running");
    EXPECT_EQ(f.value<std::string>("select group_concat(idx || ':' || role, ',') from destinations"),
              "0:full,1:selects");
    EXPECT_EQ(f.value<std::string>("select group_concat(id || ':' || kind, ',') from files order by id"),
              "0:jpeg,1:raw,2:video");
    // Three files times two destinations make six copies. The selects destination gets a pending
    // copy of each file too, before anything has been picked.
    EXPECT_EQ(f.value("select count(*) from copies where status = 'pending'"), 6);
    EXPECT_EQ(f.value<std::string>("select card_name || '|' || card_folder_name from jobs"), "|Card 7");
    EXPECT_EQ(f.value<std::string>("select dest_rel || '|' || face_count from files where id = 0"), "Renamed/1.JPG|2");

    auto row = f.store->job("j1");
    ASSERT_TRUE(row) << row.error().display();
    EXPECT_EQ(row->status, "running");
    EXPECT_EQ(row->gallery_id, "");
    EXPECT_EQ(row->card_number, 7u);
    EXPECT_EQ(row->card_name, "");
    EXPECT_EQ(row->card_folder_name, "Card 7");
    EXPECT_EQ(row->split_folders, std::nullopt);
    EXPECT_EQ(row->originals, db::OriginalsMode::Off);
    EXPECT_EQ(f.value<std::string>("select filters from jobs"),
              R"({"fileTypes":"all","events":null,"range":null,"cameras":null,"people":"all"})");
}

TEST(StoreJobs, InitialStageStatuses) {
    struct Case {
        std::optional<Kind> kind;
        // A gallery is needed for preview and upload to start at all, and review makes the upload
        // start as review instead of pending. The paired flag counts only for JPEG and RAW: a
        // paired Image is still previewed. Culling depends on neither gallery nor pairing, just on
        // a photo kind that can be read.
        bool gallery, paired, review, cull;
        const char* expected;  // preview|upload|video|cull
    } cases[] = {
        {Kind::Jpeg, true, true, false, false, "paired|n/a|n/a|n/a"},
        {Kind::Raw, true, true, true, true, "paired|n/a|n/a|pending"},
        {Kind::Jpeg, true, false, false, false, "pending|pending|n/a|n/a"},
        {Kind::Raw, true, false, true, false, "pending|review|n/a|n/a"},
        {Kind::Image, true, true, false, true, "pending|pending|n/a|pending"},
        {Kind::Image, true, false, true, false, "pending|review|n/a|n/a"},
        {Kind::Unsupported, true, false, false, true, "unsupported|n/a|n/a|n/a"},
        {Kind::Video, true, false, true, true, "n/a|n/a|off|n/a"},
        {Kind::Jpeg, false, false, false, true, "n/a|n/a|n/a|pending"},
        {Kind::Unsupported, false, false, false, true, "n/a|n/a|n/a|n/a"},
        {Kind::Video, false, false, false, true, "n/a|n/a|n/a|n/a"},
        {std::nullopt, true, false, false, true, "n/a|n/a|n/a|n/a"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own store, so the query below, which has no WHERE, finds a single
        // file.
        testdb::Fixture f;
        auto job = new_job("j" + std::to_string(n++), {"/b"});
        if (c.gallery) job.gallery = std::pair<std::string, std::string>{"g1", "Gallery"};
        job.review = c.review;
        job.cull = c.cull;
        ASSERT_TRUE(f.store->create_job(job, {new_file("x", c.kind, c.paired)}));
        EXPECT_EQ(f.value<std::string>(
                      "select preview_status||'|'||upload_status||'|'||video_status||'|'||cull_status from files"),
                  c.expected)
            << (c.kind ? c.kind->text() : "none") << " gallery " << c.gallery << " paired " << c.paired
            << " review " << c.review;
        // A file without a kind is stored as the text "other", not as NULL.
        if (!c.kind) {
            EXPECT_EQ(f.value<std::string>("select kind from files"), "other");
        }
    }
}

TEST(StoreJobs, CardFolderConflictLeavesNoRow) {
    testdb::Fixture f;
    testkit::TempDir drive;
    auto first = new_job("j1", {drive.path().string()});
    first.card_number = 1;
    ASSERT_TRUE(f.store->create_job(first, {new_file("a.jpg", Kind::Jpeg)}));

    // Same drive as the first job, and the folder names differ only in letter case. They must
    // still clash, since some file systems treat such names as one folder and the two cards would
    // be mixed.
    auto second = new_job("j2", {drive.path().string()});
    second.folder_name = "WEDDING";
    second.card_number = 1;
    second.card_folder = "card 1";
    auto r = f.store->create_job(second, {new_file("a.jpg", Kind::Jpeg)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), db::card_folder_taken);
    // The refusal must leave no trace in any of the four tables. The jobs table has its key in id,
    // the others in job_id.
    for (const char* table : {"jobs", "destinations", "files", "copies"})
        EXPECT_EQ(f.value("select count(*) from " + std::string(table) + " where " +
                          (std::string(table) == "jobs" ? "id" : "job_id") + " = 'j2'"),
                  0)
            << table;

    // A selects-only destination is left out of the check unless the job is select-first.
    auto third = new_job("j3", {"/elsewhere", drive.path().string()});
    third.card_number = 1;
    third.roles = {db::DestinationRole::Full, db::DestinationRole::Selects};
    ASSERT_TRUE(f.store->create_job(third, {}));
    auto fourth = third;
    fourth.id = "j4";
    fourth.select_first = true;
    EXPECT_FALSE(f.store->create_job(fourth, {}));
}

TEST(StoreJobs, ReadingIsLenientWhereThePartSaysSo) {
    testdb::Fixture f;
    ASSERT_TRUE(f.store->create_job(new_job("j1", {}), {}));
    // The updates pile up on one row, so later cases also run with the earlier bad values still in
    // place. Filters that are cut short, NULL or followed by more text read as the defaults. One
    // split folder without the other reads as no split, and 'Full' with a capital is not a known
    // mode, so it reads as Off.
    struct Case {
        const char* set;
        const char* check;
    } cases[] = {
        {"filters = '{\"fileTypes\":\"raw\"'", "filters"},
        {"filters = NULL", "filters"},
        {"filters = '{\"fileTypes\":\"raw\"} trailing'", "filters"},
        {"raw_folder = 'RAW', jpeg_folder = NULL", "split"},
        {"originals = 'Full'", "originals"},
    };
    for (const auto& c : cases) {
        f.exec(std::string("UPDATE jobs SET ") + c.set);
        auto row = f.store->job("j1");
        ASSERT_TRUE(row) << c.set;
        EXPECT_EQ(row->filters, filter::Filters{}) << c.set;
        EXPECT_EQ(row->split_folders, std::nullopt) << c.set;
        EXPECT_EQ(row->originals, db::OriginalsMode::Off) << c.set;
    }
    // Good values in the same columns must come through, which shows that the defaults above came
    // from the bad text and not from columns that are never read.
    f.exec("UPDATE jobs SET filters = '{\"fileTypes\":\"raw\"}', raw_folder = 'RAW', jpeg_folder = 'JPG', "
           "originals = 'selects'");
    auto row = f.store->job("j1");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->filters.file_types, filter::FileTypes::Raw);
    EXPECT_EQ(row->split_folders, (SplitFolders{"RAW", "JPG"}));
    EXPECT_EQ(row->originals, db::OriginalsMode::Selects);

    // Numbers get no such leniency: a quality of 300 is out of range and fails the read of the
    // whole job.
    f.exec("UPDATE jobs SET preview_quality = 300");
    auto bad = f.store->job("j1");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is_db());

    auto missing = f.store->job("nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Query returned no rows");
}

TEST(StoreJobs, StatusRulesDeleteHideAndTimes) {
    testdb::Fixture f;
    ASSERT_TRUE(f.store->create_job(new_job("j1", {"/b"}), {new_file("a.jpg", Kind::Jpeg), new_file("b.jpg", Kind::Jpeg)}));

    // A running job isn't finished, so the call leaves it alone and returns false. It works once
    // the job is complete, and a repeat with the status already in place returns false again.
    EXPECT_FALSE(*f.store->set_finished_status("j1", "attention"));
    ASSERT_TRUE(f.store->set_job_status("j1", "complete"));
    EXPECT_TRUE(*f.store->set_finished_status("j1", "attention"));
    EXPECT_FALSE(*f.store->set_finished_status("j1", "attention"));
    EXPECT_EQ(f.store->job("j1")->status, "attention");
    // Setting the status of a missing job succeeds and changes nothing, so success here doesn't
    // prove that the job exists.
    ASSERT_TRUE(f.store->set_job_status("missing", "stopped"));

    ASSERT_TRUE(f.store->set_job_status("j1", "stopped"));
    // Deleting a stopped job reports success but keeps the row. The same call at the end of this
    // test, with the job running, does remove it.
    ASSERT_TRUE(f.store->delete_job("j1"));
    EXPECT_EQ(f.value("select count(*) from jobs"), 1);

    EXPECT_TRUE(*f.store->hide_job("j1"));
    auto hidden = f.value<std::string>("select hidden_at from jobs");
    // The second call returns false and must keep the time of the first.
    EXPECT_FALSE(*f.store->hide_job("j1"));
    EXPECT_EQ(f.value<std::string>("select hidden_at from jobs"), hidden);
    EXPECT_FALSE(*f.store->hide_job("missing"));

    // The time is chosen by column name, and cull_started_at is refused.
    auto bad = f.store->mark_cull_time("j1", "cull_started_at");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "unknown cull time");
    // A planted time shows that marking done again keeps the first value.
    f.exec("UPDATE jobs SET cull_done_at = '2020-01-01T00:00:00Z'");
    ASSERT_TRUE(f.store->mark_cull_time("j1", "cull_done_at"));
    ASSERT_TRUE(f.store->mark_cull_time("j1", "cull_scored_at"));
    auto times = f.store->cull_times("j1");
    ASSERT_TRUE(times);
    // The tuple holds the started, scored and done times in that order; the started time was never
    // set, because the call for it was refused.
    EXPECT_EQ(std::get<0>(*times), std::nullopt);
    EXPECT_TRUE(std::get<1>(*times).has_value());
    EXPECT_EQ(std::get<2>(*times), "2020-01-01T00:00:00Z");

    f.exec("UPDATE jobs SET active_ms = 1234");
    // The pair is the active milliseconds and the total size of the files: two files of 100 make
    // 200.
    EXPECT_EQ(*f.store->job_timing("j1"), (std::pair<std::int64_t, std::int64_t>{1234, 200}));
    // A job without files must give a size of 0, although a plain SQL sum over no rows is NULL.
    ASSERT_TRUE(f.store->create_job(new_job("j2", {}), {}));
    EXPECT_EQ(*f.store->job_timing("j2"), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    EXPECT_FALSE(f.store->job_timing("missing"));

    ASSERT_TRUE(f.store->set_handoff_at("j1", std::string("2024-01-01T00:00:00Z")));
    EXPECT_EQ(*f.store->handoff_at("j1"), "2024-01-01T00:00:00Z");
    // An empty value clears the time. An unset time reads as no value, while a missing job is an
    // error.
    ASSERT_TRUE(f.store->set_handoff_at("j1", std::nullopt));
    EXPECT_EQ(*f.store->handoff_at("j1"), std::nullopt);
    EXPECT_EQ(*f.store->selects_copy_at("j1"), std::nullopt);
    EXPECT_FALSE(f.store->handoff_at("missing"));

    ASSERT_TRUE(f.store->set_job_account("j1", "https://s.example", "w1"));
    EXPECT_EQ(f.value<std::string>("select server || workspace_id from jobs where id = 'j1'"), "https://s.examplew1");

    // The job is hidden by now, which doesn't stop the delete. Job j2 still exists, so the counts
    // below must filter by job.
    ASSERT_TRUE(f.store->set_job_status("j1", "running"));
    ASSERT_TRUE(f.store->delete_job("j1"));
    for (const char* table : {"jobs", "destinations", "files", "copies"})
        EXPECT_EQ(f.value("select count(*) from " + std::string(table) + " where " +
                          (std::string(table) == "jobs" ? "id" : "job_id") + " = 'j1'"),
                  0)
            << table;
}

TEST(StoreJobs, SelectsPending) {
    testdb::Fixture f;
    auto job = new_job("j1", {"/full", "/selects"});
    job.roles = {db::DestinationRole::Full, db::DestinationRole::Selects};
    ASSERT_TRUE(f.store->create_job(job, {new_file("a.jpg", Kind::Jpeg), new_file("b.jpg", Kind::Jpeg)}));
    f.exec("UPDATE files SET cull_place = 'selects' WHERE id = 0");
    // File 0 is selected but its copy on destination 1 isn't verified, so there is work left. File
    // 1 is pending there as well, yet once file 0 is verified it doesn't count, because it isn't
    // selected.
    EXPECT_TRUE(*f.store->selects_pending("j1", 1));  // the select is still pending
    f.exec("UPDATE copies SET status = 'verified' WHERE file_id = 0 AND dest_idx = 1");
    EXPECT_FALSE(*f.store->selects_pending("j1", 1));
    // Pending works in both directions: a verified copy of a file that isn't selected also leaves
    // work to do.
    f.exec("UPDATE copies SET status = 'verified' WHERE file_id = 1 AND dest_idx = 1");
    EXPECT_TRUE(*f.store->selects_pending("j1", 1));  // an unselected file is still there
    // A destination index with no copies has nothing pending and is no error.
    EXPECT_FALSE(*f.store->selects_pending("j1", 5));
}

TEST(StoreJobs, LiveStatusAndDiscardChangeOnlyTheirStatuses) {
    struct Case {
        const char* before;
        // Only running and paused jobs take a live status. Writing paused over paused still counts
        // as a change, unlike the repeat in set_finished_status.
        bool live_written;  // set_live_status("paused") changes it
        // Jobs that are stopped or queued can be discarded too, but finished ones can't, and a
        // second discard returns false.
        bool discarded;     // discard_job changes it
    } cases[] = {
        {"running", true, true},    {"paused", true, true},       {"stopped", false, true},
        {"queued", false, true},    {"complete", false, false},   {"attention", false, false},
        {"discarded", false, false},
    };
    for (const auto& c : cases) {
        testdb::Fixture f;
        ASSERT_TRUE(f.store->create_job(new_job("j1", {"/b"}), {new_file("a.jpg", Kind::Jpeg)}));
        ASSERT_TRUE(f.store->set_job_status("j1", c.before));
        EXPECT_EQ(*f.store->set_live_status("j1", "paused"), c.live_written) << c.before;
        EXPECT_EQ(f.store->job("j1")->status, c.live_written ? "paused" : c.before);

        // The live status call may have changed the job, so the starting status is put back before
        // discard_job is tried.
        ASSERT_TRUE(f.store->set_job_status("j1", c.before));
        EXPECT_EQ(*f.store->discard_job("j1"), c.discarded) << c.before;
        EXPECT_EQ(f.store->job("j1")->status, c.discarded ? "discarded" : c.before);
        // Discarding deletes nothing.
        EXPECT_EQ(f.value("select count(*) from files"), 1);
        EXPECT_EQ(f.value("select count(*) from copies"), 1);
    }
    // For a missing job both calls return false instead of an error.
    testdb::Fixture f;
    EXPECT_FALSE(*f.store->set_live_status("missing", "running"));
    EXPECT_FALSE(*f.store->discard_job("missing"));
}
