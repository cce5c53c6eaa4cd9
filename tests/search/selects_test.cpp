// The Selects in photo search over a real job store, a real "search.db" and real files on a
// working drive: the sync of one job's Selects, the keywords of a query, the ranking by vector and
// by words (with the generated model stand-ins where a vector counts), the two commands through
// the dispatcher, and the start-up catch-up's and the hook's decisions, with indexer starts seen
// through the thread starter.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "db/cull_records.hpp"
#include "db/store.hpp"
#include "fakes/app_fakes.hpp"
#include "pipeline/paths.hpp"
#include "search/catch_up.hpp"
#include "search/search.hpp"
#include "search/selects.hpp"
#include "support/cull_rows.hpp"
#include "support/media.hpp"
#include "support/search_models.hpp"
#include "support/testkit.hpp"

namespace fs = std::filesystem;
using namespace vedeve;
using json::Json;

namespace {

// Gives the folder that the script fills; the vector ranking test reads red.jpg and blue.jpg from
// it.
fs::path media_dir() { return testkit::generated_media("make_embed_media.sh"); }

// A job store, a working drive and photo search (without a model unless given one), all in one
// temporary folder.
struct World {
    // Declared first because the store, the drive and the index are placed inside it; as members
    // are destroyed in reverse order, the folder outlives them.
    testkit::TempDir dir;
    // Opened in a lambda that throws, since a gtest ASSERT can't be used in an initializer and
    // dereferencing a failed result must not happen.
    std::shared_ptr<db::Store> store = [this] {
        auto s = db::Store::open((dir / "vedeve.db").string());
        if (!s) throw std::runtime_error(s.error().display());
        return *s;
    }();
    // Made canonical so that a temporary folder reached through a symbolic link doesn't give paths
    // that differ from the ones the tests compare as text. The "drive" part is added afterwards,
    // because canonical() needs a path that exists and the folder is only made in the constructor.
    fs::path drive = fs::canonical(dir.path()) / "drive";
    std::shared_ptr<search::Search> s;

    // A search passed in keeps the index it was opened with, so only the drive folder is made for
    // it. Otherwise an index is opened under this world's own folder. Failures throw and so end
    // the test.
    explicit World(std::shared_ptr<search::Search> with = nullptr) : s(std::move(with)) {
        fs::create_directories(drive);
        if (s) return;
        fs::create_directories(dir / "data");
        auto opened = search::Search::open("", dir / "data", dir / "cache");
        if (!opened) throw std::runtime_error(opened.error().display());
        s = *opened;
    }

    // Writes `job` with the working drive as its destinations (unless it names its own), and
    // makes it `created_at` so that the newest-first order is fixed.
    void add(testkit::CullJob& job, const std::string& created_at = "2026-01-01T00:00:00Z") {
        // The row has to exist before its date can be set, as an UPDATE that matches no row
        // succeeds silently. The values are pasted into the SQL, so ids and dates must not contain
        // a single quote.
        job.write(*store);
        store_sql("UPDATE jobs SET created_at = '" + created_at + "' WHERE id = '" + job.id() + "'");
    }
    // Dereferences the result unchecked, so the job must exist and be readable. place() and sync()
    // go through here too, so a test that spoils a job's row must do so after its last call of
    // them.
    db::JobRow row(const std::string& id) { return *store->job(id); }
    // Records photo `file` ("IMG_{file}.JPG") of job `id` at `place` and writes its file there (unless `write` is false).
    fs::path place(const std::string& id, std::int64_t file, const std::string& place, const std::string& bytes = "jpeg",
                   bool write = true) {
        // The job row is needed to work out the destination path; the place passed in decides the
        // folder. The file name follows the same IMG_{n}.JPG pattern as culled(), so `file` is the
        // photo's index there. With `write` false the path is still returned but nothing is
        // created, and a file written earlier for another place stays where it was.
        const auto job = row(id);
        EXPECT_TRUE(store->set_cull_place(id, file, place));
        const auto path = *pipeline::placed_path(drive.string(), job, "IMG_" + std::to_string(file) + ".JPG",
                                                 media::Kind::Jpeg, place);
        if (write) {
            fs::create_directories(path.parent_path());
            testkit::write_file(path, bytes);
        }
        return path;
    }
    // Returns void because ASSERT_TRUE needs that. A failure marks the test as failed but leaves
    // only this helper, so the calling test runs on.
    void store_sql(const std::string& sql) {
        auto r = store->lock()->execute_batch(sql);
        ASSERT_TRUE(r) << r.error().display();
    }
    // The lock is held just for this call and released on return, so the next sync or search can
    // take it.
    void sql(const std::string& batch) {
        auto c = s->index.lock();
        auto r = c->execute_batch(batch);
        ASSERT_TRUE(r) << r.error().display();
    }
    // SQLite's total_changes() counts the rows inserted, updated or deleted over this connection,
    // including an update that sets the same values. An unchanged count therefore shows that no
    // row was written at all, which comparing rows() before and after could not.
    std::int64_t changes() {
        auto c = s->index.lock();
        return *c->query_value<std::int64_t>("SELECT total_changes()");
    }
    // Reads the job and its destinations afresh at each call, so changes made with store_sql()
    // take effect in the next sync.
    Result<bool> sync(const std::string& id) {
        const auto job = row(id);
        return s->sync_job(*store, job, *store->destinations(id));
    }
    // True means that a select was added or reset and now needs a vector. False covers an
    // unchanged job as well as one where rows were only deleted or had their text or path updated.
    // An error throws, so it can't be mistaken for false.
    bool synced(const std::string& id) {
        auto r = sync(id);
        if (!r) throw std::runtime_error(r.error().display());
        return *r;
    }
    // Every select row as text, by id: "id job file name path size modified moment why vector-bytes
    // error model", texts quoted or NULL, "-" for no vector.
    std::vector<std::string> rows() {
        // In SQL, joining text with NULL gives NULL for the whole row, so the nullable columns go
        // through quote() or coalesce(). The vector shows as its length in bytes: the two floats
        // that embedded() stores by default appear as 8.
        auto c = s->index.lock();
        auto r = c->query_column<std::string>(
            "SELECT id || ' ' || job_id || ' ' || file_id || ' ' || job_name || ' ' || path || ' ' || size || ' ' || "
            "modified || ' ' || quote(moment) || ' ' || quote(why) || ' ' || coalesce(length(embedding), '-') || ' ' || "
            "quote(error) || ' ' || quote(model) FROM selects ORDER BY id");
        if (!r) throw std::runtime_error(r.error().display());
        return *r;
    }
    std::int64_t id_of(const std::string& job, std::int64_t file) {
        auto c = s->index.lock();
        return *c->query_value<std::int64_t>("SELECT id FROM selects WHERE job_id = ? AND file_id = ?", job, file);
    }
    // Gives select `id` a vector of the current model (and its thumbnail file).
    void embedded(std::int64_t id, std::vector<float> v = {0.6f, 0.8f}) {
        // Two floats are enough for the sync tests, which look at the stored length and not at the
        // values. The thumbnail is a plain text file at the path derived from the id, there so
        // that a test can see whether a sync deletes it.
        ASSERT_TRUE(s->record_select(id, v));
        fs::create_directories(s->thumbs);
        testkit::write_file(search::Search::select_thumb_path(s->thumbs, id), "thumb");
    }
    bool thumb(std::int64_t id) const { return fs::exists(search::Search::select_thumb_path(s->thumbs, id)); }
};

// A culled job of `photos` photos on the world's drive, each with a verdict unless told.
testkit::CullJob culled(World& w, const std::string& id, int photos, bool verdicts = true) {
    // Builds the job in memory; World::add() has to write it before place() or a sync can find it.
    // The numbered texts, such as "moment 3" for photo 3, let an expected row show which photo its
    // verdict came from.
    testkit::CullJob job(id);
    job.destinations({w.drive.string()});
    for (int i = 0; i < photos; ++i) {
        auto& p = job.photo("IMG_" + std::to_string(i) + ".JPG");
        if (verdicts) {
            testkit::JudgeColumns v;
            v.moment = "moment " + std::to_string(i);
            v.why = "why " + std::to_string(i);
            p.judge(v);
        }
    }
    return job;
}

// Sets the access and modification times to a whole second. Tests use it to fix the stored time,
// or to hide an edit behind an unchanged time.
void set_mtime(const fs::path& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

// Of four photos two become selects: photo 1 is among the Others and photo 2 has no file. Photos 0
// and 3 thus get rows 1 and 2, in the order of their file ids.
TEST(SelectsSync, FirstSyncAddsTheSelectsAndASecondWritesNothing) {
    World w;
    auto job = culled(w, "j", 4);
    w.add(job);
    const auto a = w.place("j", 0, "selects");
    w.place("j", 1, "others");
    w.place("j", 2, "selects", "", false);  // recorded, but not on the drive
    const auto d = w.place("j", 3, "selects");
    set_mtime(a, 1'700'000'000);
    set_mtime(d, 1'700'000'100);

    EXPECT_TRUE(w.synced("j"));
    // The 4 is the size of the text "jpeg". The "-" and the two NULLs at the end stand for no
    // vector, no error and no model, the state of a select still to be indexed.
    EXPECT_EQ(w.rows(), (std::vector<std::string>{
                            "1 j 0 Cull j " + a.string() + " 4 1700000000 'moment 0' 'why 0' - NULL NULL",
                            "2 j 3 Cull j " + d.string() + " 4 1700000100 'moment 3' 'why 3' - NULL NULL"}));

    // Read after the first sync, so the comparison covers the second one alone.
    const auto before = w.changes();
    EXPECT_FALSE(w.synced("j"));
    EXPECT_EQ(w.changes(), before) << "nothing written";
}

// A verdict can arrive after the vector was made. It changes the words to search by but not the
// picture, so the row's text is updated and the vector, its model and the thumbnail's id stay
// valid.
TEST(SelectsSync, AVerdictThatAppearedChangesOnlyMomentAndWhy) {
    World w;
    auto job = culled(w, "j", 1, false);
    w.add(job);
    w.place("j", 0, "selects");
    ASSERT_TRUE(w.synced("j"));
    w.embedded(1);
    const auto without = w.rows();
    EXPECT_NE(without[0].find(" NULL NULL 8 NULL "), std::string::npos) << without[0];

    testkit::JudgeColumns v;
    v.moment = "first dance";
    v.why = "Both laughing.";
    job[0].judge(v);
    job.rewrite(*w.store, 0);
    const auto before = w.changes();
    EXPECT_FALSE(w.synced("j")) << "no new work: the vector stays";
    // One row changed by one update: moment and why are written together.
    EXPECT_EQ(w.changes(), before + 1);
    auto want = without[0];
    // The 12 characters replaced are " NULL NULL 8", that is the empty moment and why and the
    // vector length. The rest of the row is carried over, so the comparison also proves that path,
    // size, time, error and model are untouched.
    want.replace(want.find(" NULL NULL 8"), 12, " 'first dance' 'Both laughing.' 8");
    EXPECT_EQ(w.rows(), (std::vector<std::string>{want}));

    // A verdict without a reason, and a verdict of no model (not a verdict at all).
    v.why.reset();
    job[0].judge(v);
    job.rewrite(*w.store, 0);
    EXPECT_FALSE(w.synced("j"));
    EXPECT_NE(w.rows()[0].find(" 'first dance' NULL 8 "), std::string::npos) << w.rows()[0];
    // The moment text is still in the store here. It must vanish from the index all the same,
    // because a verdict counts only when a model is recorded for it.
    w.store_sql("UPDATE files SET judge_model = NULL WHERE job_id = 'j'");
    EXPECT_FALSE(w.synced("j"));
    EXPECT_NE(w.rows()[0].find(" NULL NULL 8 "), std::string::npos) << w.rows()[0];
}

// Size and modification time in whole seconds decide whether a file was edited, and a difference
// in either resets the row. The three photos cover a new size, a new time alone, and a new size
// under an unchanged time.
TEST(SelectsSync, AnEditedFileLosesVectorAndError) {
    World w;
    auto job = culled(w, "j", 3);
    w.add(job);
    const auto a = w.place("j", 0, "selects");
    const auto b = w.place("j", 1, "selects");
    const auto c = w.place("j", 2, "selects");
    set_mtime(b, 1'700'000'000);
    set_mtime(c, 1'700'000'000);
    ASSERT_TRUE(w.synced("j"));
    w.embedded(1);
    w.embedded(2);
    // Row 3 gets an error instead of a vector, to show that an edit clears the error too and gives
    // the photo another try.
    ASSERT_TRUE(w.s->record_select(3, fail("Not a supported photo")));

    // 1: longer; 2: same size, other time; 3: edited in the same second but larger, with an error.
    testkit::write_file(a, "jpeg, edited");
    // Moves the time backwards, so a sync that only looked for newer files would miss this edit.
    set_mtime(b, 1'600'000'000);
    testkit::write_file(c, "edited");
    // Writing the file moved its time, so the old second is put back. Only the size, 6 bytes
    // instead of 4, now gives the edit away.
    set_mtime(c, 1'700'000'000);
    EXPECT_TRUE(w.synced("j"));
    const auto rows = w.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NE(rows[0].find(" 12 "), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find(" 1600000000 "), std::string::npos) << rows[1];
    // The last 12 characters are " - NULL NULL": vector, error and model are all empty again,
    // while the next loop checks that the verdict's words survived.
    for (const auto& r : rows) EXPECT_EQ(r.substr(r.size() - 12), " - NULL NULL") << r;
    for (const auto& r : rows) EXPECT_NE(r.find("'why"), std::string::npos) << r;
    EXPECT_TRUE(w.thumb(1)) << "a reset keeps the thumbnail until the indexer writes a new one";
}

// The file that the climbing path leads to exists, so the row can only go because the path is
// refused, not because a file is missing. The job's other select must not suffer from it.
TEST(SelectsSync, ANameTheGuardedJoinRefusesIsNoSelect) {
    World w;
    auto job = culled(w, "j", 2);
    w.add(job);
    w.place("j", 0, "selects");
    w.place("j", 1, "selects");
    ASSERT_TRUE(w.synced("j"));
    w.embedded(1);
    // The file's stored target climbs out of the Selects to a file that exists there.
    testkit::write_file(w.drive / "elsewhere.jpg", "jpeg");
    w.store_sql("UPDATE files SET dest_rel = '../../elsewhere.jpg' WHERE job_id = 'j' AND id = 0");
    // Proves the premise: from "Cull j/Selects" two steps up lead to the drive folder, where
    // elsewhere.jpg was written.
    ASSERT_TRUE(fs::exists(w.drive / "Cull j" / "Selects" / "../../elsewhere.jpg"));
    EXPECT_FALSE(w.synced("j"));
    const auto rows = w.rows();
    ASSERT_EQ(rows.size(), 1u);
    // Row 2, photo 1, is left. The refused photo's row 1 is deleted together with its thumbnail,
    // and the sync reports no new work.
    EXPECT_EQ(rows[0].substr(0, 6), "2 j 1 ");
    EXPECT_FALSE(w.thumb(1));
}

// A row belongs to a job and file id, not to a path. Renaming keeps size and modification time, so
// just the path is updated and the vector need not be made again.
TEST(SelectsSync, ARenamedSelectKeepsItsRowAndVector) {
    World w;
    auto job = culled(w, "j", 1);
    w.add(job);
    const auto a = w.place("j", 0, "selects");
    ASSERT_TRUE(w.synced("j"));
    w.embedded(1);
    const auto to = a.parent_path() / "renamed" / "IMG_0.JPG";
    fs::create_directories(to.parent_path());
    fs::rename(a, to);
    w.store_sql("UPDATE files SET dest_rel = 'renamed/IMG_0.JPG' WHERE job_id = 'j'");
    EXPECT_FALSE(w.synced("j"));
    const auto rows = w.rows();
    ASSERT_EQ(rows.size(), 1u);
    // The file's time comes from the clock, so its 10 digits are cut out of the actual row, right
    // after the size " 4 ". The other fields are spelled out.
    EXPECT_EQ(rows[0], "1 j 0 Cull j " + to.string() + " 4 " + rows[0].substr(rows[0].find(" 4 ") + 3, 10) +
                           " 'moment 0' 'why 0' 8 NULL '" + std::string(search::kModelId) + "'");
}

// Each case takes the Selects away by another route, and all must end the same: job j's rows and
// thumbnails are gone, job k's are intact, and the sync reports no new work.
TEST(SelectsSync, NoSelectsDeleteEveryRowAndItsThumbnail) {
    struct Case {
        const char* name;
        std::function<void(World&)> change;
    };
    // Each change runs on a world where both jobs are already synced. The cloud case still has a
    // destination, but not one on a local drive. Removing "Cull j" leaves the folder of job k
    // alone.
    const Case cases[] = {
        {"the cull turned off", [](World& w) { w.store_sql("UPDATE jobs SET cull = 0 WHERE id = 'j'"); }},
        {"only cloud destinations",
         [](World& w) { w.store_sql("UPDATE destinations SET path = 'cloud:dropbox:/Shoot' WHERE job_id = 'j'"); }},
        {"no destination at all", [](World& w) { w.store_sql("DELETE FROM destinations WHERE job_id = 'j'"); }},
        {"every file gone from the drive",
         [](World& w) { fs::remove_all(w.drive / "Cull j"); }},
        {"every photo sorted back to the Others", [](World& w) {
             // The files still lie in the Selects folder, since nothing is moved. The place
             // recorded in the store is what takes them out of the Selects.
             w.place("j", 0, "others", "", false);
             w.place("j", 1, "others", "", false);
         }},
    };
    for (const auto& c : cases) {
        World w;
        auto job = culled(w, "j", 2);
        w.add(job);
        auto other = culled(w, "k", 1);
        w.add(other);
        w.place("j", 0, "selects");
        w.place("j", 1, "selects");
        w.place("k", 0, "selects");
        // Syncing j before k fixes the ids: rows 1 and 2 are j's photos and row 3 is k's.
        ASSERT_TRUE(w.synced("j"));
        ASSERT_TRUE(w.synced("k"));
        for (std::int64_t id : {1, 2, 3}) w.embedded(id);
        c.change(w);
        EXPECT_FALSE(w.synced("j")) << c.name;
        ASSERT_EQ(w.rows().size(), 1u) << c.name;
        EXPECT_EQ(w.rows()[0].substr(0, 4), "3 k ") << c.name;
        EXPECT_FALSE(w.thumb(1)) << c.name;
        EXPECT_FALSE(w.thumb(2)) << c.name;
        EXPECT_TRUE(w.thumb(3)) << c.name << ": another job's thumbnail stays";
    }
}

// A path counts as a select only if it leads to a regular file. The three photos cover a deleted
// file, a folder in its place and a link to nothing.
TEST(SelectsSync, AMissingFileOrANonFileLosesItsRowAndAReturnGetsANewOne) {
    World w;
    auto job = culled(w, "j", 3);
    w.add(job);
    const auto a = w.place("j", 0, "selects");
    const auto b = w.place("j", 1, "selects");
    const auto c = w.place("j", 2, "selects");
    ASSERT_TRUE(w.synced("j"));
    for (std::int64_t id : {1, 2, 3}) w.embedded(id);

    fs::remove(a);
    fs::remove(b);
    fs::create_directory(b);  // a folder of the photo's name
    fs::remove(c);
    fs::create_symlink(w.drive / "nowhere.jpg", c);  // a dangling link
    EXPECT_FALSE(w.synced("j"));
    EXPECT_TRUE(w.rows().empty());
    for (std::int64_t id : {1, 2, 3}) EXPECT_FALSE(w.thumb(id)) << id;

    // A link to a regular file counts as the file; a photo that comes back gets a new row.
    testkit::write_file(w.drive / "nowhere.jpg", "jpeg");
    // Photo 1 is still a folder, so just photos 0 and 2 return.
    testkit::write_file(a, "jpeg");
    EXPECT_TRUE(w.synced("j"));
    const auto rows = w.rows();
    ASSERT_EQ(rows.size(), 2u);
    // The new rows are 4 and 5 although the table had been emptied. Ids are not used again, so a
    // thumbnail or vector meant for a deleted row can't end up with another photo.
    EXPECT_EQ(rows[0].substr(0, 6), "4 j 0 ");
    EXPECT_EQ(rows[1].substr(0, 6), "5 j 2 ");
    EXPECT_NE(rows[1].find(c.string()), std::string::npos) << "the link's own path is stored";
}

// The searches for " Cull j " include the spaces on both sides. The same folder name within the
// path stands between slashes, so they can match the job name column alone.
TEST(SelectsSync, TheDisplayNameAndTimesBefore1970) {
    World w;
    auto job = culled(w, "j", 3);
    w.add(job);
    const auto a = w.place("j", 0, "selects");
    // An empty or missing job name gives the folder name.
    w.store_sql("UPDATE jobs SET job_name = '' WHERE id = 'j'");
    ASSERT_TRUE(w.synced("j"));
    EXPECT_NE(w.rows().at(0).find(" Cull j "), std::string::npos) << w.rows()[0];
    w.store_sql("UPDATE jobs SET job_name = NULL WHERE id = 'j'");
    // A further photo is placed after each name change, so that the sync has a new row to write
    // and the name can be checked there.
    w.place("j", 1, "selects");
    ASSERT_TRUE(w.synced("j"));
    EXPECT_NE(w.rows().at(1).find(" Cull j "), std::string::npos) << w.rows()[1];
    // A set name goes into each row written.
    w.store_sql("UPDATE jobs SET job_name = 'Wedding' WHERE id = 'j'");
    w.place("j", 2, "selects");
    ASSERT_TRUE(w.synced("j"));
    EXPECT_NE(w.rows().at(2).find(" Wedding "), std::string::npos) << w.rows()[2];

    // One day before the start of 1970, as a negative number of seconds.
    const timespec before[2] = {{-86'400, 0}, {-86'400, 0}};
    if (::utimensat(AT_FDCWD, a.c_str(), before, 0) != 0) GTEST_SKIP() << "no times before 1970 here";
    struct stat st {};
    // The call above can succeed while the file system stores another time, so the time is read
    // back before anything is expected of it.
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    if (st.st_mtim.tv_sec >= 0) GTEST_SKIP() << "the file system keeps no times before 1970";
    EXPECT_TRUE(w.synced("j")) << "the time changed to 0";
    // The size is 4 and the time 0: a time before 1970 is stored as 0, not as a negative number.
    EXPECT_NE(w.rows().at(0).find(" 4 0 "), std::string::npos) << w.rows()[0];
}

// A sync either applies completely or not at all. Thumbnails are files, which no database rollback
// brings back, so they may only be deleted once the rows' changes are certain.
TEST(SelectsSync, AFailingStatementChangesNothingAndDeletesNoThumbnail) {
    World w;
    auto job = culled(w, "j", 4);
    w.add(job);
    const auto a = w.place("j", 0, "selects");
    const auto b = w.place("j", 1, "selects");
    w.place("j", 2, "selects");
    ASSERT_TRUE(w.synced("j"));
    for (std::int64_t id : {1, 2, 3}) w.embedded(id);
    const auto before = w.rows();

    // Photo 0 leaves (a delete), photo 1 is edited (a reset), photo 2's verdict changes (an
    // update), and photo 3 arrives, whose insert fails.
    fs::remove(a);
    testkit::write_file(b, "jpeg, edited");
    testkit::JudgeColumns v;
    v.moment = "speech";
    job[2].judge(v);
    job.rewrite(*w.store, 2);
    w.place("j", 3, "selects");
    // RAISE(ABORT) undoes just the statement that failed. The delete, the reset and the update of
    // the other photos are undone only if the sync runs them all in one transaction and rolls it
    // back. The condition on file 3 lets them through.
    w.sql("CREATE TRIGGER full BEFORE INSERT ON selects WHEN NEW.file_id = 3 BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    auto failed = w.sync("j");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is_db());
    EXPECT_EQ(failed.error().display(), "database or disk is full");
    EXPECT_EQ(w.rows(), before);
    for (std::int64_t id : {1, 2, 3}) EXPECT_TRUE(w.thumb(id)) << id;

    // A store error comes back before the index is touched.
    w.sql("DROP TRIGGER full");
    // With the table renamed, reading the job's photos fails. An empty answer taken in place of
    // the error would look like a job without Selects and delete its rows.
    w.store_sql("ALTER TABLE files RENAME TO files_away");
    auto store_failed = w.sync("j");
    ASSERT_FALSE(store_failed);
    EXPECT_NE(store_failed.error().display().find("files"), std::string::npos) << store_failed.error().display();
    EXPECT_EQ(w.rows(), before);
}

TEST(SelectsKeywords, QueryTerms) {
    // Queries are lower-cased and split at whatever is neither letter nor number, including bytes
    // that are not UTF-8. Common words and terms of one byte are dropped, so "dog's" gives "dog"
    // alone, while "é" stays because it takes two bytes. Repeated terms are kept. The literal
    // "bad\xff" is split from "byte" because the b would otherwise be read as part of the hex
    // escape.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"black-and-white sunset", {"black", "white", "sunset"}},
        {"Black-and-White SUNSET", {"black", "white", "sunset"}},
        {"a to the", {}},
        {"an at be by in is it of on or to and are for her his its the was from that this were with their", {}},
        {"犬", {"犬"}},
        {"é a b 7", {"é"}},
        {"dog's  toy, dog!", {"dog", "toy", "dog"}},
        {"IMG_2024 ٣٤ Ⅻ", {"img", "2024", "٣٤", "ⅻ"}},
        {"", {}},
        {"  \t ", {}},
        {"café—crème", {"café", "crème"}},
        {"ΣΟΦΙΑ", {"σοφια"}},
        {"bad\xff" "byte", {"bad", "byte"}},
    };
    for (const auto& [query, want] : cases) EXPECT_EQ(search::query_terms(query), want) << query;
}

// Length is counted in bytes, not characters: "danc" has 4 and finds "dance", "dan" has 3 and does
// not. One Chinese character has 3 bytes, so it matches as a whole word only.
TEST(SelectsKeywords, EveryTermMustMatchAWordOrBeginOneFrom4Bytes) {
    struct Case {
        const char* query;
        std::optional<std::string> moment, why;
        bool match;
    };
    // The terms may be spread over both texts, as "black" and "white" in the moment and "sunset"
    // in the reason. The texts are not joined, though: "momentwhy" finds nothing in "moment" and
    // "why". A word shorter than the term is no match, so "dogs" doesn't find "dog".
    const Case cases[] = {
        {"dog", "dog", std::nullopt, true},
        {"dog", "dogs", std::nullopt, false},
        {"dogs", "dog", std::nullopt, false},
        {"beach", std::nullopt, "Waves on the beaches", true},
        {"Beach", std::nullopt, "BEACH at noon", true},
        {"danc", "first-dance", std::nullopt, true},
        {"dan", "first-dance", std::nullopt, false},
        {"black-and-white sunset", "Black and white", "Sunset over the lake", true},
        {"black-and-white sunset", "Black and white", "Noon over the lake", false},
        {"sunset sunset", "sunset", std::nullopt, true},
        {"a to the", "a to the", "the", false},
        {"dog", std::nullopt, std::nullopt, false},
        {"the dog", "the dog", std::nullopt, true},
        {"犬", "犬と猫", std::nullopt, false},
        {"犬", "犬 と 猫", std::nullopt, true},
        {"é", "été", std::nullopt, false},
        {"é", "café é", std::nullopt, true},
        {"crème", "CRÈME brûlée", std::nullopt, true},
        {"moment why", "moment", "why", true},
        {"momentwhy", "moment", "why", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(search::keywords_match(search::query_terms(c.query), c.moment, c.why), c.match)
            << c.query << " / " << c.moment.value_or("-") << " / " << c.why.value_or("-");
    // With no terms nothing passes the keyword test.
    EXPECT_FALSE(search::keywords_match({}, "anything", "at all"));
}

namespace {

// Inserts a select row directly: id, job, file, moment, why, vector and model.
void select_row(World& w, std::int64_t id, const std::string& job, std::int64_t file, std::optional<std::string> moment,
                std::optional<std::string> why, std::optional<std::vector<float>> vector = std::nullopt,
                std::string model = std::string(search::kModelId)) {
    // Skips the sync, so no job or file has to exist. Size and time are both 1, which no file
    // placed by these tests has, so a later sync of the same photo resets the row. The model is
    // stored only along with a vector.
    auto c = w.s->index.lock();
    const auto blob = vector ? std::optional<db::Blob>(db::encode_embedding(*vector)) : std::nullopt;
    auto r = c->execute(
        "INSERT INTO selects (id, job_id, file_id, job_name, path, size, modified, moment, why, embedding, model) "
        "VALUES (?, ?, ?, ?, ?, 1, 1, ?, ?, ?, ?)",
        id, job, file, "Shoot " + job, "/Work/" + job + "/Selects/IMG_" + std::to_string(file) + ".JPG", moment, why, blob,
        vector ? std::optional<std::string>(model) : std::nullopt);
    ASSERT_TRUE(r) << r.error().display();
}

// Swaps each pair to id and score and keeps the ranking's order, so the tests can compare ids,
// scores and order at once.
std::vector<std::pair<std::int64_t, float>> ranked_ids(World& w, const std::string& query,
                                                       const std::optional<std::string>& job = std::nullopt) {
    auto ranked = w.s->rank_selects(query, job);
    if (!ranked) throw std::runtime_error(ranked.error().display());
    std::vector<std::pair<std::int64_t, float>> out;
    for (const auto& [score, s] : *ranked) out.emplace_back(s.id, score);
    return out;
}

}  // namespace

// Searching "beach" finds rows 1 and 3 by the whole word, and 2 and 6 because "beaches" and
// "beachfront" begin with it. Row 4's "beac" is shorter than the term. Row 5 has a vector but no
// words, and without a model there is no query vector to compare it with.
TEST(SelectsRanking, WithoutAModelTheWordsAloneRankAndTheCutKeepsTheMatches) {
    World w;
    select_row(w, 1, "j", 10, "Beach walk", "Golden light");
    select_row(w, 2, "j", 11, "portrait", "Sand from the beaches");
    select_row(w, 3, "j", 12, "portrait", "beach");
    select_row(w, 4, "k", 20, "beac", std::nullopt);
    select_row(w, 5, "k", 21, std::nullopt, std::nullopt, std::vector<float>(512, 0.04f));
    select_row(w, 6, "k", 22, "Ceremony", "A beachfront arch", std::vector<float>{1.0f});
    fs::create_directories(w.s->thumbs);
    // Select 3 alone has a thumbnail, so the JSON below can be checked both with a thumbnail and
    // without one.
    testkit::write_file(search::Search::select_thumb_path(w.s->thumbs, 3), "thumb");

    // Every select is ranked; the non-matching ones score 0 in the index's order.
    EXPECT_EQ(ranked_ids(w, "beach"),
              (std::vector<std::pair<std::int64_t, float>>{{1, 1.0f}, {2, 1.0f}, {3, 1.0f}, {6, 1.0f}, {4, 0.0f}, {5, 0.0f}}));
    EXPECT_EQ(ranked_ids(w, "beach", std::string("k")),
              (std::vector<std::pair<std::int64_t, float>>{{6, 1.0f}, {4, 0.0f}, {5, 0.0f}}));
    EXPECT_TRUE(ranked_ids(w, "beach", std::string("K")).empty()) << "job ids compare byte for byte";

    // The query is trimmed. Rows 4 and 5, which score 0, are ranked but cut from the hits.
    auto hits = w.s->search_selects("  beach ");
    ASSERT_TRUE(hits) << hits.error().display();
    std::vector<std::int64_t> ids;
    for (const auto& h : *hits) {
        ids.push_back(h.id);
        EXPECT_EQ(h.score, 1.0f);
        EXPECT_FALSE(h.weak);
    }
    // A hit carries its select's id negated, so row 3 comes back as -3, while its thumbnail is
    // still named select-3.jpg.
    ASSERT_EQ(ids, (std::vector<std::int64_t>{-1, -2, -3, -6}));
    const auto third = search::to_json((*hits)[2]);
    EXPECT_EQ(third.at("thumb"), (w.s->thumbs / "select-3.jpg").string());
    EXPECT_TRUE(third.at("thumbVersion").is_string());
    EXPECT_EQ(third.at("name"), "IMG_12.JPG");
    EXPECT_EQ(third.at("jobId"), "j");
    EXPECT_EQ(third.at("jobName"), "Shoot j");
    EXPECT_EQ(third.at("moment"), "portrait");
    EXPECT_FALSE(third.contains("why"));
    EXPECT_FALSE(third.contains("fileId"));
    EXPECT_EQ(search::to_json((*hits)[0]).at("thumb"), nullptr);

    // A select without a moment has no "moment" key.
    select_row(w, 7, "k", 23, std::nullopt, "beach");
    hits = w.s->search_selects("beach");
    ASSERT_TRUE(hits);
    ASSERT_FALSE(hits->empty());
    ASSERT_EQ(hits->back().id, -7);
    EXPECT_FALSE(search::to_json(hits->back()).contains("moment"));

    auto job = w.s->job_selects("j", "beach");
    ASSERT_TRUE(job);
    // These are the job's file ids, not the select ids and not negated: rows 1, 2 and 3 hold
    // photos 10, 11 and 12.
    EXPECT_EQ(*job, (std::vector<std::int64_t>{10, 11, 12}));
    // The last one is the ideographic space, so blank means Unicode white space and not just the
    // ASCII kind.
    for (const char* blank : {"", "  ", "\u3000"}) {
        EXPECT_TRUE(w.s->search_selects(blank)->empty()) << blank;
        EXPECT_TRUE(w.s->job_selects("j", blank)->empty()) << blank;
    }
    EXPECT_TRUE(w.s->job_selects("none", "beach")->empty());
    // This query is not blank, so it does get ranked. It just leaves no term that could score.
    EXPECT_TRUE(w.s->search_selects("a to the")->empty()) << "no terms and no vectors: every score is 0";
}

// A value of the wrong type must surface as an error of the whole ranking, not as a select that
// silently drops out of it.
TEST(SelectsRanking, ABadColumnFailsTheRead) {
    World w;
    select_row(w, 1, "j", 10, "beach", std::nullopt);
    // SQLite keeps a blob as a blob even in a text column, so reading the moment as text fails.
    w.sql("UPDATE selects SET moment = x'41' WHERE id = 1");
    auto ranked = w.s->rank_selects("beach", std::nullopt);
    ASSERT_FALSE(ranked);
    EXPECT_TRUE(ranked.error().is_db()) << ranked.error().display();
}

// Rows 1 and 2 get real vectors of a red and a blue photo. Row 3's vector names another model and
// row 4's has 3 values, so neither can be compared with the query's vector and both must score 0
// without an error.
TEST(SelectsRanking, WithTheGeneratedModelAVectorRanksAndAnotherModelsCountsZero) {
    testkit::ModelFolder models;
    World w(models.open());
    const fs::path media = media_dir();
    select_row(w, 1, "j", 1, "portrait", std::nullopt);
    select_row(w, 2, "j", 2, "portrait", std::nullopt);
    select_row(w, 3, "j", 3, "Barn at dusk", std::nullopt, std::vector<float>(512, 0.04f), "other-model@1");
    select_row(w, 4, "j", 4, "portrait", std::nullopt, std::vector<float>{1.0f, 0.0f, 0.0f});
    {
        // The block ends the use of the embedder before the ranking starts. Embedding also writes
        // the thumbnail to the path given, which is why the folder is made first and why the hit
        // below has one.
        auto e = w.s->embedder();
        ASSERT_TRUE(e) << e.error().display();
        fs::create_directories(w.s->thumbs);
        for (auto [id, name] : {std::pair{1, "red.jpg"}, std::pair{2, "blue.jpg"}}) {
            const auto v = search::Search::embed_photo_at(**e, (media / name).string(),
                                                          search::Search::select_thumb_path(w.s->thumbs, id));
            ASSERT_TRUE(v) << v.error().display();
            ASSERT_TRUE(w.s->record_select(id, v));
        }
    }
    const auto red = ranked_ids(w, "red");
    ASSERT_EQ(red.size(), 4u);
    EXPECT_EQ(red[0].first, 1);
    EXPECT_GT(red[0].second, 0.9f);
    // A little above 1 is allowed, as the score of two nearly equal vectors can be rounded past
    // it.
    EXPECT_LT(red[0].second, 1.01f);
    EXPECT_LT(red[1].second, 0.5f);
    std::map<std::int64_t, float> by_id(red.begin(), red.end());
    EXPECT_EQ(by_id[3], 0.0f) << "another model's vector";
    EXPECT_EQ(by_id[4], 0.0f) << "a vector of another length";

    const auto barn = ranked_ids(w, "barn");
    // The word match gives a full score of 1 even though the row's vector is ignored, so it
    // outranks the two real vectors.
    EXPECT_EQ(barn[0], (std::pair<std::int64_t, float>{3, 1.0f})) << "found by its words";

    auto hits = w.s->search_selects("red");
    ASSERT_TRUE(hits) << hits.error().display();
    ASSERT_FALSE(hits->empty());
    EXPECT_EQ((*hits)[0].id, -1);
    EXPECT_EQ((*hits)[0].thumb, (w.s->thumbs / "select-1.jpg").string());
    auto files = w.s->job_selects("j", "red");
    ASSERT_TRUE(files);
    EXPECT_EQ(files->front(), 1);
}

namespace {

// The two commands through the dispatcher.
struct Commands {
    testkit::TestApp t;
    std::shared_ptr<app::AppState> state = t.manage();
    app::Dispatcher d{t.app, app::command_table()};
    World w;

    // The world's index replaces the one in the state that the dispatcher's commands read.
    Commands() { state->search = w.s; }
    // An answer and an error both come back as text, so a test can compare either with one string.
    // Answers are JSON in compact form, such as "[10,11]".
    std::string call(const std::string& name, const Json& args) {
        auto a = d.call(name, args);
        if (!a) return a.error();
        return a->dump();
    }
};

}  // namespace

// The per-job command answers with file ids and the general one with hits whose ids are negated,
// as in the methods behind them.
TEST(SelectsCommands, AnswersErrorsAndArguments) {
    Commands c;
    select_row(c.w, 1, "j", 10, "Beach walk", "Golden light");
    select_row(c.w, 2, "j", 11, "Portrait", "beach");
    EXPECT_EQ(c.call("search_job_selects", Json{{"jobId", "j"}, {"query", "beach"}}), "[10,11]");
    EXPECT_EQ(c.call("search_job_selects", Json{{"jobId", "j"}, {"query", " "}}), "[]");
    EXPECT_EQ(c.call("search_job_selects", Json{{"jobId", " j"}, {"query", "beach"}}), "[]") << "the job id is not trimmed";
    const auto hits = json::parse_strict(c.call("search_selects", Json{{"query", "golden"}}));
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0].at("id"), -1);
    EXPECT_EQ(c.call("search_selects", Json{{"query", ""}}), "[]");

    const auto bad = c.call("search_job_selects", Json{{"query", "beach"}});
    // Only the start of the message is checked, as rfind with position 0 matches nowhere else.
    // What follows is the detail of the argument error.
    EXPECT_EQ(bad.rfind("invalid args `jobId` for command `search_job_selects`: ", 0), 0u) << bad;

    // The state holds either the search or the text of why it couldn't be opened. With the text
    // set, both commands must fail with it instead of answering with no hits.
    c.state->search = std::string("unable to open database file");
    for (const char* name : {"search_selects", "search_job_selects"})
        EXPECT_EQ(c.call(name, Json{{"jobId", "j"}, {"query", "beach"}}),
                  "Photo search is unavailable: unable to open database file")
            << name;
}

namespace {

// Records every indexer start and runs none; other threads start as usual.
struct IndexerStarts {
    // Shared with the starter below, which keeps its own copies, so it never points into a
    // destroyed object. Both are declared before `swap`, whose initializer copies them.
    std::shared_ptr<std::mutex> m = std::make_shared<std::mutex>();
    std::shared_ptr<int> count = std::make_shared<int>(0);
    testkit::ThreadStarterSwap swap{[m = m, count = count](const std::string& label, std::function<void()> run) {
        // The start is counted and its work dropped, so the index doesn't change behind the test's
        // back and pending selects stay pending.
        if (label == "search-indexer") {
            std::lock_guard lk(*m);
            ++*count;
            return;
        }
        util::start_detached_thread(label, std::move(run));
    }};
    // Takes the lock because the starter may be called from another thread.
    int seen() const {
        std::lock_guard lk(*m);
        return *count;
    }
};

// A world registered in an app, with or without the model.
struct Started {
    // Declared first so that the model folder outlives the search opened on it. The world is held
    // by pointer because it can't be built until the constructor has decided whether the model
    // stays.
    testkit::ModelFolder models;
    std::unique_ptr<World> w;
    testkit::TestApp t;
    std::shared_ptr<app::AppState> state;

    explicit Started(bool model_ready) {
        // Must come before models.open(), so that the search is opened on a folder without the
        // model.
        if (!model_ready) fs::remove_all(models.model());
        w = std::make_unique<World>(models.open());
        state = std::make_shared<app::AppState>();
        state->store = w->store;
        state->search = w->s;
        t.manage(state);
    }
};

}  // namespace

// Jobs are written in another order than their dates, so the new row ids reveal the order of the
// syncs. A job that fails, or can't be read, must not stop the others.
TEST(SelectsCatchUp, SyncsEveryCulledJobNewestFirstAndReportsFailures) {
    Started s(false);
    World& w = *s.w;
    auto old_job = culled(w, "old", 2), middle = culled(w, "middle", 1), newest = culled(w, "newest", 2);
    w.add(old_job, "2026-01-01T00:00:00Z");
    w.add(newest, "2026-03-01T00:00:00Z");
    w.add(middle, "2026-02-01T00:00:00Z");
    auto plain = culled(w, "plain", 1);
    plain.cull_off();
    w.add(plain, "2026-04-01T00:00:00Z");
    auto broken = culled(w, "broken", 1);
    w.add(broken, "2026-05-01T00:00:00Z");
    auto unreadable = culled(w, "unreadable", 1);
    w.add(unreadable, "2026-06-01T00:00:00Z");
    for (const char* id : {"old", "newest", "broken", "unreadable"}) {
        w.place(id, 0, "selects");
    }
    w.place("old", 1, "selects");
    w.place("newest", 1, "selects");
    w.place("middle", 0, "selects");
    w.place("plain", 0, "selects");
    // The old job's rows from the last run: its file 1 has changed since, and a file 5 has gone.
    select_row(w, 1, "old", 1, "moment 1", "why 1", std::vector<float>{0.6f, 0.8f});
    select_row(w, 2, "old", 5, "gone", std::nullopt, std::vector<float>{0.6f, 0.8f});
    w.sql("CREATE TRIGGER full BEFORE INSERT ON selects WHEN NEW.job_id = 'broken' "
          "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    // Text in a column read as a number makes the job unreadable. This has to come after the calls
    // of place(), which read the job row themselves.
    w.store_sql("UPDATE jobs SET preview_long_edge = 'wide' WHERE id = 'unreadable'");
    ASSERT_FALSE(w.store->job("unreadable"));

    IndexerStarts starts;
    testing::internal::CaptureStderr();
    search::search_catch_up(s.t.app, w.s);
    const std::string err = testing::internal::GetCapturedStderr();
    // The whole output is compared: one line for the failed job, and none for the unreadable one.
    EXPECT_EQ(err, "search: couldn't rebuild broken Selects: database or disk is full\n");

    std::vector<std::string> rows;
    // Cuts each row at its third space, which leaves the id, the job and the file.
    for (const auto& r : w.rows()) rows.push_back(r.substr(0, r.find(' ', r.find(' ', r.find(' ') + 1) + 1)));
    // Rows 1 and 2 existed before, so new ids begin at 3: the newest job gets 3 and 4, the middle
    // one 5, and the old one 6 for photo 0. Photo 1 of the old job keeps row 1 and row 2 is gone.
    // The job with its cull off adds nothing.
    EXPECT_EQ(rows, (std::vector<std::string>{"1 old 1", "3 newest 0", "4 newest 1", "5 middle 0", "6 old 0"}));
    EXPECT_EQ(w.rows()[0].substr(w.rows()[0].size() - 12), " - NULL NULL") << "the changed file was reset";
    EXPECT_EQ(starts.seen(), 0) << "pending selects but no model";
    EXPECT_TRUE(s.t.emitter->events().empty());
}

// The indexer starts when the model is there and there is a library folder or a select without a
// vector. Both reasons together still give a single start.
TEST(SelectsCatchUp, StartsTheIndexerOnlyWithTheModelAndWork) {
    struct Case {
        const char* name;
        bool model;
        bool folder;
        bool pending;
        int starts;
    };
    const Case cases[] = {
        {"a folder and no pending select", true, true, false, 1},
        {"a pending select and no folder", true, false, true, 1},
        {"a folder and a pending select", true, true, true, 1},
        {"no folder and nothing pending", true, false, false, 0},
        {"a pending select without the model", false, false, true, 0},
        {"a folder without the model", false, true, false, 0},
    };
    for (const auto& c : cases) {
        Started s(c.model);
        World& w = *s.w;
        auto job = culled(w, "j", 1);
        w.add(job);
        w.place("j", 0, "selects");
        // To leave nothing pending, the select is synced and given its vector beforehand.
        // Otherwise the catch-up itself finds the photo and adds it as a pending row.
        if (!c.pending) {
            ASSERT_TRUE(w.synced("j"));
            w.embedded(1);
        }
        // The folder need not exist on disk, because the indexer that would read it is never run.
        if (c.folder) w.sql("INSERT INTO folders (id, path, added_at) VALUES (1, '/Photos', 't')");
        IndexerStarts starts;
        search::search_catch_up(s.t.app, w.s);
        EXPECT_EQ(starts.seen(), c.starts) << c.name;
        EXPECT_EQ(w.rows().size(), 1u) << c.name;
    }
}

// The hook runs the same sync for one job, with the model and without it. Without the model the
// row is still written, so that a search by words can find the photo and the vector can follow
// later.
TEST(SelectsHook, SyncsTheJobAndStartsTheIndexerOnlyAfterAChangeWithTheModel) {
    for (bool ready : {true, false}) {
        Started s(ready);
        World& w = *s.w;
        auto job = culled(w, "j", 2);
        w.add(job);
        w.place("j", 0, "selects");
        const auto hook = search::selects_sync_hook(s.t.app, w.s);
        IndexerStarts starts;
        testing::internal::CaptureStderr();
        hook(*w.store, w.row("j"));
        EXPECT_EQ(w.rows().size(), 1u);
        EXPECT_EQ(starts.seen(), ready ? 1 : 0) << ready;
        // Nothing changed: no indexer.
        hook(*w.store, w.row("j"));
        EXPECT_EQ(starts.seen(), ready ? 1 : 0) << ready;
        // Photo 1 sorted to the Selects.
        w.place("j", 1, "selects");
        hook(*w.store, w.row("j"));
        EXPECT_EQ(w.rows().size(), 2u);
        EXPECT_EQ(starts.seen(), ready ? 2 : 0) << ready;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(s.t.emitter->events().empty());
    }
}

// The model is ready here, so a missing indexer start can only come from the failures.
TEST(SelectsHook, AnUnreadableJobIsLeftAloneAndAFailedSyncPrintsOneLine) {
    Started s(true);
    World& w = *s.w;
    auto job = culled(w, "j", 2);
    w.add(job);
    w.place("j", 0, "selects");
    const auto hook = search::selects_sync_hook(s.t.app, w.s);
    // Read before the table is renamed, since the hook is handed a finished job row and reads the
    // destinations itself.
    const auto row = w.row("j");
    IndexerStarts starts;

    // The destinations can't be read: nothing happens, nothing is printed.
    w.store_sql("ALTER TABLE destinations RENAME TO destinations_away");
    testing::internal::CaptureStderr();
    // An unreadable list of destinations must not be taken for an empty one, which would delete
    // the job's rows.
    hook(*w.store, row);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(w.rows().empty());
    w.store_sql("ALTER TABLE destinations_away RENAME TO destinations");

    w.sql("CREATE TRIGGER full BEFORE INSERT ON selects BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    testing::internal::CaptureStderr();
    hook(*w.store, row);
    // The hook's message says "update" where the catch-up's says "rebuild", and the failed sync
    // leaves no row and starts no indexer.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "search: couldn't update j Selects: database or disk is full\n");
    EXPECT_TRUE(w.rows().empty());
    EXPECT_EQ(starts.seen(), 0);
}
