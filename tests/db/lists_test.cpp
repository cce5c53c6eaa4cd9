/*
 * Checks the queries that look across jobs: unfinished jobs, jobs with culling, the history with
 * its counts, jobs with videos in processing, and folders already claimed on a set of
 * destinations. Jobs are made through add_job with fixed creation times, because the lists come
 * newest first and the expected texts contain the dates. The JSON is compared as whole text, so
 * key order and nulls matter too.
 */
#include <gtest/gtest.h>

#include "db/records_json.hpp"
#include "db_test_support.hpp"

using namespace vedeve;

namespace {

// create_job sets its own time and status, so both are overwritten afterwards. A role other than
// "selects" is taken as full.
void add_job(testdb::Fixture& f, const std::string& id, const std::string& created, const std::string& status,
             std::vector<std::pair<std::string, std::string>> destinations, int files, bool cull = false) {
    db::NewJob j;
    j.id = id;
    j.source = "/src";
    j.source_label = "Card " + id;
    j.folder_name = "Trip";
    j.cull = cull;
    for (auto& [path, role] : destinations) {
        j.destinations.push_back(path);
        j.roles.push_back(role == "selects" ? db::DestinationRole::Selects : db::DestinationRole::Full);
    }
    std::vector<db::NewFile> list;
    for (int i = 0; i < files; ++i) list.push_back({"f" + std::to_string(i) + ".jpg", {}, 10, media::Kind::Jpeg, {}, false});
    ASSERT_TRUE(f.store->create_job(j, list));
    f.exec("UPDATE jobs SET created_at = '" + created + "', status = '" + status + "' WHERE id = '" + id + "'");
}

}  // namespace

TEST(StoreLists, UnfinishedAndCulled) {
    testdb::Fixture f;
    const char* statuses[] = {"running", "paused", "stopped", "queued", "complete", "attention", "discarded"};
    int n = 0;
    for (const char* s : statuses) {
        ++n;
        // Dates rise with the position in the array, so newest first means the reverse of its
        // order. Culling is on for the odd positions: running, stopped, complete and discarded.
        add_job(f, s, "2024-01-0" + std::to_string(n) + "T00:00:00Z", s, {}, 0, n % 2 == 1);
    }
    // Hiding doesn't take a job out of the unfinished list: paused is still expected there. The
    // history below does leave hidden jobs out.
    ASSERT_TRUE(f.store->hide_job("paused"));
    auto unfinished = f.store->unfinished_jobs();
    ASSERT_TRUE(unfinished);
    std::vector<std::string> ids;
    for (const auto& s : *unfinished) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"queued", "stopped", "paused", "running"}));
    EXPECT_EQ(json::write(db::to_json((*unfinished)[0])),
              R"({"id":"queued","createdAt":"2024-01-04T00:00:00Z","sourceLabel":"Card queued","galleryTitle":"",)"
              R"("status":"queued","jobNumber":null,"jobName":null})");
    EXPECT_EQ(*f.store->jobs_with_cull(), (std::vector<std::string>{"discarded", "complete", "stopped", "running"}));
}

TEST(StoreLists, HistoryCounts) {
    testdb::Fixture f;
    add_job(f, "a", "2024-01-01T00:00:00Z", "complete", {{"/full", "full"}, {"/sel", "selects"}}, 4);
    add_job(f, "b", "2024-01-02T00:00:00Z", "discarded", {{"/sel", "selects"}}, 1);
    add_job(f, "c", "2024-01-03T00:00:00Z", "stopped", {}, 0);
    add_job(f, "hidden", "2024-01-04T00:00:00Z", "complete", {}, 0);
    ASSERT_TRUE(f.store->hide_job("hidden"));
    // a: file 0 verified on the full destination; file 1 verified there but failed on the selects
    // one; file 2 upload failed and copy failed; file 3 published but not copied.
    f.exec("UPDATE copies SET status = 'verified' WHERE job_id = 'a' AND dest_idx = 0 AND file_id IN (0, 1);"
           "UPDATE copies SET status = 'failed' WHERE job_id = 'a' AND dest_idx = 1 AND file_id = 1;"
           "UPDATE copies SET status = 'failed' WHERE job_id = 'a' AND dest_idx = 0 AND file_id = 2;"
           "UPDATE files SET upload_status = 'failed' WHERE job_id = 'a' AND id = 2;"
           "UPDATE files SET upload_status = 'done' WHERE job_id = 'a' AND id = 3;"
           "UPDATE copies SET status = 'verified' WHERE job_id = 'b'");
    // In job a, just the full destination counts, so destinations is 1 and verified is 2, for
    // files 0 and 1. Failed counts files, not failures: file 2 failed in both copy and upload but
    // adds one, and file 1 adds the other through its selects copy, although it is verified too.
    // Job b has only a selects destination, so its verified copy gives 0.
    auto history = f.store->job_history();
    ASSERT_TRUE(history);
    std::string text = json::write(db::to_json_array(*history));
    EXPECT_EQ(text,
              "["
              R"({"id":"c","createdAt":"2024-01-03T00:00:00Z","sourceLabel":"Card c","galleryId":"","galleryTitle":"",)"
              R"("status":"stopped","jobNumber":null,"jobName":null,"files":0,"destinations":0,"verified":0,)"
              R"("published":0,"failed":0},)"
              R"({"id":"b","createdAt":"2024-01-02T00:00:00Z","sourceLabel":"Card b","galleryId":"","galleryTitle":"",)"
              R"("status":"discarded","jobNumber":null,"jobName":null,"files":1,"destinations":0,"verified":0,)"
              R"("published":0,"failed":0},)"
              R"({"id":"a","createdAt":"2024-01-01T00:00:00Z","sourceLabel":"Card a","galleryId":"","galleryTitle":"",)"
              R"("status":"complete","jobNumber":null,"jobName":null,"files":4,"destinations":1,"verified":2,)"
              R"("published":1,"failed":2})"
              "]");
}

TEST(StoreLists, ProcessingVideosAndClaimedFolders) {
    testdb::Fixture f;
    add_job(f, "a", "2024-01-01T00:00:00Z", "complete", {{"/A", "full"}, {"/B", "full"}}, 2);
    add_job(f, "b", "2024-01-02T00:00:00Z", "complete", {{"/B", "full"}}, 1);
    // Both files of job a are processing, yet the job must be listed once. Job b has no video id,
    // so it is left out.
    f.exec("UPDATE files SET video_status = 'processing', video_id = 'v' WHERE job_id = 'a';"
           "UPDATE files SET video_status = 'processing' WHERE job_id = 'b'");
    EXPECT_EQ(*f.store->jobs_with_processing_videos(), (std::vector<std::string>{"a"}));

    // A card number on b alone makes its claim differ from a's, though both use the folder Trip on
    // /B.
    f.exec("UPDATE jobs SET card_number = 1 WHERE id = 'b'");
    auto claimed = f.store->claimed_folders({"/A", "/B", "/A/"});
    ASSERT_TRUE(claimed);
    // Job a matches through both /A and /B but gives a single entry without a card; b adds Trip
    // with card 1. The extra "/A/" must add no duplicate.
    EXPECT_EQ(*claimed, (std::vector<db::ClaimedFolder>{{"Trip", std::nullopt}, {"Trip", 1u}}));
    // With no destinations to look at, the answer is an empty list and not an error.
    EXPECT_TRUE(f.store->claimed_folders({})->empty());
}
