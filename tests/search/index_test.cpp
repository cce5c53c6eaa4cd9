/*
 * Checks how the search index creates and reopens its database and how it decides which rows still
 * wait for a vector. The fixture opens a real service in a temporary folder; tests write rows as
 * plain SQL through the index's locked connection, with no photos on disk, and read them back
 * through the index's own queries. The rule under test is the same for photos and selects: a row
 * is pending while it has no error and no vector of the current model, and batches hold at most 32
 * rows. The schema is read by the sqlite3 command line tool, which has to be installed.
 */
#include <gtest/gtest.h>

#include "search/search.hpp"
#include "support/testkit.hpp"

using namespace vedeve;
using namespace vedeve::testkit;
namespace fs = std::filesystem;

namespace {

// A service over a fresh "search.db", with a two-file model entry that tests can stand in.
struct Fixture {
    // The initializer of the service below uses this folder and the entry, so both have to be
    // declared before it.
    TempDir tmp;
    models::ModelSpec entry{"tiny@1", {{"onnx/model.onnx", "", {}, 10}, {"tokenizer.json", "", {}, 20}}, "notice"};
    std::shared_ptr<search::Search> s = [this] {
        fs::create_directories(tmp / "data");  // the setup creates the data folder first
        auto opened = search::Search::open_with(entry, "/lib/onnx.so", tmp / "data", tmp / "cache");
        EXPECT_TRUE(opened) << opened.error().display();
        return *opened;
    }();

    // The arguments are bound in order to ?1, ?2 and so on. The lock is held for this one
    // statement and given back on return, so add_folder can take it again afterwards. A failed
    // ASSERT leaves only this helper, not the test.
    template <class... A>
    void exec(std::string_view sql, const A&... args) {
        auto c = s->index.lock();
        auto r = c->execute(sql, args...);
        ASSERT_TRUE(r) << r.error().display();
    }
    std::int64_t add_folder(const std::string& path) {
        exec("INSERT INTO folders (path, added_at) VALUES (?1, '2026-01-01T00:00:00Z')", path);
        auto c = s->index.lock();
        // The id is read back by path, so a path may be added only once per test for the answer to
        // be clear.
        return *c->query_value<std::int64_t>("SELECT id FROM folders WHERE path = ?1", path);
    }
    void add_photo(std::int64_t folder, const std::string& path) {
        exec("INSERT INTO photos (folder_id, path, size, modified) VALUES (?1, ?2, 1, 0)", folder, path);
    }
    // Drops the paths but keeps the batch's order, which the batch test relies on.
    std::vector<std::int64_t> pending_ids() {
        auto p = s->index.pending();
        EXPECT_TRUE(p) << p.error().display();
        std::vector<std::int64_t> ids;
        for (const auto& [id, path] : *p) ids.push_back(id);
        return ids;
    }
};

// A separate process reads the file, so the answer is what was really stored and not what the open
// connection knows. The statement sits in double quotes in a shell command, so it can't contain
// double quotes itself.
std::string sql(const fs::path& db, const std::string& statement) {
    return run_capture("sqlite3 '" + db.string() + "' \"" + statement + "\"");
}

}  // namespace

TEST(SearchIndex, CreatesTheSchemaInWalWithoutTheThumbnailFolder) {
    Fixture f;
    fs::path db = f.tmp / "data" / "search.db";
    std::string schema = sql(db, ".schema");
    for (const char* want : {"CREATE TABLE folders", "CREATE TABLE photos", "CREATE TABLE selects",
                             "CREATE INDEX photos_folder ON photos(folder_id)", "CREATE INDEX selects_job ON selects(job_id)",
                             "UNIQUE (job_id, file_id)", "REFERENCES folders(id) ON DELETE CASCADE"})
        EXPECT_NE(schema.find(want), std::string::npos) << want << "\n" << schema;
    // Write-ahead mode is recorded in the database file, so another process sees it too. The line
    // break comes from the tool's output.
    EXPECT_EQ(sql(db, "pragma journal_mode"), "wal\n");
    EXPECT_FALSE(fs::exists(f.tmp / "cache"));
    EXPECT_EQ(f.s->model_dir, f.tmp / "data" / "models" / "embeddinggemma-2-q4");
    EXPECT_EQ(f.s->thumbs, f.tmp / "cache" / "search-thumbs");
    EXPECT_EQ(f.s->runtime, "/lib/onnx.so");

    // Opening again runs the same batch over the existing tables.
    f.add_folder("/p");
    // Lets go of the fixture's service first, so that the second one starts from the file. The
    // folder added above has to be still there, which shows that running the schema again doesn't
    // replace the tables.
    f.s.reset();
    auto again = search::Search::open_with(f.entry, "", f.tmp / "data", f.tmp / "cache");
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ((*again)->index.folders()->size(), 1u);
}

TEST(SearchIndex, PendingBatchesFollowInsertionOrder) {
    Fixture f;
    auto folder = f.add_folder("/p");
    // Sorted as text, "/p/10.jpg" comes before "/p/2.jpg", so a batch ordered by path would break
    // the check for rising ids below.
    for (int i = 0; i < 70; ++i) f.add_photo(folder, "/p/" + std::to_string(i) + ".jpg");
    std::vector<std::size_t> sizes;
    std::int64_t last = 0;
    for (int round = 0; round < 4; ++round) {
        auto ids = f.pending_ids();
        sizes.push_back(ids.size());
        for (std::size_t k = 0; k < ids.size(); ++k) {
            // "last" carries over from one round to the next, so this also shows that no row
            // handled in an earlier batch comes back.
            EXPECT_GT(ids[k], last);
            last = ids[k];
            // Half the batch gets a vector of the current model, half an error: neither is pending.
            if (k % 2) f.exec("UPDATE photos SET embedding = x'00', model = ?2 WHERE id = ?1", ids[k], search::kModelId);
            else f.exec("UPDATE photos SET error = 'broken' WHERE id = ?1", ids[k]);
        }
    }
    // 70 rows leave 38 after the first batch and 6 after the second; the third takes those 6 and
    // the fourth finds nothing.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{32, 32, 6, 0}));
}

TEST(SearchIndex, RowStatesAndFolderCounts) {
    Fixture f;
    // Added out of order: listed by the bytes of their paths ("B" before "a").
    auto a = f.add_folder("/p/a");
    auto b = f.add_folder("/p/B");
    auto empty = f.add_folder("/p/empty");
    // One photo for each state: a current vector, a vector of another model, an error, and nothing
    // yet.
    for (const char* p : {"/p/a/current.jpg", "/p/a/other-model.jpg", "/p/a/failed.jpg", "/p/a/new.jpg"}) f.add_photo(a, p);
    f.add_photo(b, "/p/B/x.jpg");
    f.exec("UPDATE photos SET embedding = x'00', model = ?1 WHERE path = '/p/a/current.jpg'", search::kModelId);
    f.exec("UPDATE photos SET embedding = x'00', model = 'older@1' WHERE path = '/p/a/other-model.jpg'");
    f.exec("UPDATE photos SET error = 'unreadable' WHERE path = '/p/a/failed.jpg'");

    auto folders = f.s->index.folders();
    ASSERT_TRUE(folders) << folders.error().display();
    ASSERT_EQ(folders->size(), 3u);
    EXPECT_EQ((*folders)[0].path, "/p/B");
    EXPECT_EQ((*folders)[1].path, "/p/a");
    EXPECT_EQ((*folders)[2].path, "/p/empty");
    EXPECT_EQ((*folders)[1].id, a);
    EXPECT_EQ((*folders)[1].photos, 4);
    EXPECT_EQ((*folders)[1].indexed, 2);  // a vector of another model still counts here
    // The four photos split into 2 with a vector, 1 failed and 1 new, so the new one appears only
    // in the total.
    EXPECT_EQ((*folders)[1].failed, 1);
    EXPECT_EQ((*folders)[2].id, empty);
    // Compared as text, so the names and order of the fields count as well. The id is 3 because
    // this was the third folder in a fresh table.
    EXPECT_EQ(search::to_json((*folders)[2]).dump(), R"({"id":3,"path":"/p/empty","photos":0,"indexed":0,"failed":0})");

    // Pending: no error, and no vector of the current model.
    auto pending = f.s->index.pending();
    ASSERT_TRUE(pending);
    std::vector<std::string> paths;
    for (const auto& [id, path] : *pending) paths.push_back(path);
    // The order is that of insertion, so the photos of "/p/a" come first although the folder list
    // puts "/p/B" first. The photo with another model's vector is pending here while its folder
    // counts it as indexed.
    EXPECT_EQ(paths, (std::vector<std::string>{"/p/a/other-model.jpg", "/p/a/new.jpg", "/p/B/x.jpg"}));

    // Deleting a folder row deletes its photos in the same statement; ids are never reused.
    auto max_before = *f.s->index.lock()->query_value<std::int64_t>("SELECT MAX(id) FROM photos");
    f.exec("DELETE FROM folders WHERE id = ?1", b);
    // SQLite follows ON DELETE CASCADE only on a connection with foreign keys turned on, so this
    // also checks that setting.
    EXPECT_EQ(*f.s->index.lock()->query_value<std::int64_t>("SELECT COUNT(*) FROM photos WHERE folder_id = ?1", b), 0);
    f.add_photo(a, "/p/a/later.jpg");
    // The deleted photo had the highest id, 5. A plain SQLite row id would be handed out again
    // after that, so the new photo has to get a number above 5.
    EXPECT_GT(*f.s->index.lock()->query_value<std::int64_t>("SELECT MAX(id) FROM photos"), max_before);
}

TEST(SearchIndex, SelectsArePendingByTheSameRule) {
    Fixture f;
    for (int i = 0; i < 40; ++i)
        f.exec("INSERT INTO selects (job_id, file_id, job_name, path, size, modified) VALUES ('j', ?1, 'Job', ?2, 1, 0)", i,
               "/d/" + std::to_string(i) + ".jpg");
    f.exec("UPDATE selects SET embedding = x'00', model = ?1 WHERE file_id < 5", search::kModelId);
    f.exec("UPDATE selects SET embedding = x'00', model = 'older@1' WHERE file_id = 5");
    f.exec("UPDATE selects SET error = 'gone' WHERE file_id = 6");
    // Of 40 rows, 5 have a current vector and 1 has an error, which leaves 34; the one with an
    // older model's vector still counts. The count covers all of them, while the batch below stops
    // at 32.
    EXPECT_EQ(*f.s->index.pending_selects_count(), 34);
    auto batch = f.s->index.pending_selects();
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->size(), 32u);
    // Files 0 to 4 are done, so the first pending one is file 5, with its older vector.
    EXPECT_EQ(batch->front().second, "/d/5.jpg");
    // (job, file) is unique.
    auto c = f.s->index.lock();
    // Job "j" with file 1 exists from the loop above. The name and path differ, so it is the pair
    // alone that gets the row refused.
    EXPECT_FALSE(c->execute("INSERT INTO selects (job_id, file_id, job_name, path, size, modified) VALUES ('j', 1, 'J', '/x', 1, 0)"));
}
