/*
 * Covers opening a store on disk, its settings and flags, the time stamp text and the store's
 * lock. The opening tests create or inspect the database file with the sqlite3 command-line tool,
 * so what they see is what reached the disk and not what a store holds in memory. Settings and
 * flags go through a fixture's store instead, with one direct row count. The last test needs a
 * process of its own, because the behaviour it expects is an abort.
 */
#include <gtest/gtest.h>

#include "db/store.hpp"
#include "db_test_support.hpp"
#include "support/testkit.hpp"

using namespace vedeve;

namespace {

// The path goes in single quotes and the SQL in double quotes on one command line, so SQL given
// here may hold single quotes but no double quotes. The result is the tool's plain output: columns
// are split by '|' and each row ends in a newline, which is why the expected strings end in one.
std::string sqlite3_cmd(const std::filesystem::path& db, const std::string& sql) {
    return testkit::run_capture("sqlite3 '" + db.string() + "' \"" + sql + "\"");
}

}  // namespace

TEST(StoreOpen, FreshDatabaseHasSchemaWalAndIndexes) {
    testkit::TempDir dir;
    auto path = dir / "vedeve.db";
    {
        // The inner scope drops the store before the command-line tool reads the file.
        auto store = db::Store::open(path.string());
        ASSERT_TRUE(store) << store.error().display();
    }
    // A column added to the schema changes its count here. For jobs it also changes the count in
    // the old-schema test and the full name list below.
    struct Case {
        const char* table;
        int columns;
    } cases[] = {{"jobs", 37}, {"destinations", 4}, {"files", 37}, {"copies", 5},
                 {"originals", 15}, {"original_parts", 4}, {"cull_signals", 18}, {"settings", 2}};
    for (const auto& c : cases)
        EXPECT_EQ(sqlite3_cmd(path, std::string("select count(*) from pragma_table_info('") + c.table + "')"),
                  std::to_string(c.columns) + "\n")
            << c.table;
    // WAL mode is recorded in the database file itself, so a separate process still reports it
    // after the store has closed.
    EXPECT_EQ(sqlite3_cmd(path, "pragma journal_mode"), "wal\n");
    // The name prefix leaves out the indexes SQLite makes by itself for keys, as those start with
    // sqlite_autoindex.
    EXPECT_EQ(sqlite3_cmd(path, "select name from sqlite_master where type='index' and name like 'files_%' order by name"),
              "files_cull_status\nfiles_job_preview\nfiles_job_progress\nfiles_job_video\nfiles_job_video_id\n"
              "files_preview_failed\nfiles_preview_plan\nfiles_unsupported\nfiles_upload_failed\nfiles_video_notice\n"
              "files_video_status\n");
    EXPECT_EQ(sqlite3_cmd(path, "select name from sqlite_master where type='index' and name like 'originals_%' order by name"),
              "originals_job_failed_held\noriginals_job_problem\noriginals_job_status\n");
    EXPECT_EQ(sqlite3_cmd(path, "select name from sqlite_master where type='table' and name like '%_counts' order by name"),
              "copy_counts\nfile_counts\noriginal_counts\n");
    EXPECT_EQ(sqlite3_cmd(path, "select name from sqlite_master where type='index' and name like 'copies_%' order by name"),
              "copies_job_destination\ncopies_job_failed\ncopies_job_status\n");
    // This pins the order of the columns as well as their names.
    EXPECT_EQ(sqlite3_cmd(path, "select group_concat(name, ',') from pragma_table_info('jobs')"),
              "id,created_at,source,source_label,folder_name,gallery_id,gallery_title,status,first_visible_at,"
              "preview_long_edge,preview_quality,pair_mode,raw_folder,jpeg_folder,target_collection_id,server,"
              "workspace_id,review,filters,job_number,job_name,card_number,card_name,card_folder_name,active_ms,cull,"
              "originals,originals_hold_error,originals_hold_upgrade_url,handoff_at,cull_started_at,cull_scored_at,"
              "cull_done_at,hidden_at,select_first,selects_copy_at,handoff_problems\n");
}

TEST(StoreOpen, OldSchemaGainsColumnsWithDefaultsAndSecondOpenChangesNothing) {
    testkit::TempDir dir;
    auto path = dir / "vedeve.db";
    // The old jobs table has 11 columns, so opening must add 26 to reach 37, and the old
    // destinations table has no role. Both hold a row beforehand, which shows what existing rows
    // receive.
    sqlite3_cmd(path,
                "CREATE TABLE jobs (id TEXT PRIMARY KEY, created_at TEXT NOT NULL, source TEXT NOT NULL, "
                "source_label TEXT NOT NULL, folder_name TEXT NOT NULL, gallery_id TEXT NOT NULL, gallery_title TEXT "
                "NOT NULL, status TEXT NOT NULL, first_visible_at TEXT, preview_long_edge INTEGER NOT NULL, "
                "preview_quality INTEGER NOT NULL); "
                "INSERT INTO jobs VALUES ('j1','2024-05-01T09:30:00Z','/src','Card','Trip','','','complete',NULL,2048,85);"
                "CREATE TABLE destinations (job_id TEXT NOT NULL, idx INTEGER NOT NULL, path TEXT NOT NULL, "
                "PRIMARY KEY (job_id, idx)); INSERT INTO destinations VALUES ('j1', 0, '/backup');");
    ASSERT_TRUE(db::Store::open(path.string()));
    EXPECT_EQ(sqlite3_cmd(path, "select count(*) from pragma_table_info('jobs')"), "37\n");
    // quote() prints a NULL as the word NULL, where the tool would otherwise print nothing and
    // hide the difference from an empty string.
    EXPECT_EQ(sqlite3_cmd(path, "select pair_mode, review, active_ms, cull, originals, select_first, "
                                "quote(filters), quote(card_number) from jobs"),
              "both|0|0|0|off|0|NULL|NULL\n");
    EXPECT_EQ(sqlite3_cmd(path, "select role from destinations"), "full\n");
    // The schema text is kept to compare with the one after the next open, which must neither add
    // nor rewrite anything.
    std::string schema = sqlite3_cmd(path, ".schema");
    ASSERT_TRUE(db::Store::open(path.string()));
    EXPECT_EQ(sqlite3_cmd(path, ".schema"), schema);

    auto store = db::Store::open(path.string());
    ASSERT_TRUE(store);
    auto job = (*store)->job("j1");
    ASSERT_TRUE(job) << job.error().display();
    EXPECT_EQ(job->folder_name, "Trip");
    // A NULL in the filters column reads as default filters, not as an error.
    EXPECT_EQ(job->filters, filter::Filters{});
}

TEST(StoreOpen, ColumnDifferingOnlyInCaseFailsTheOpen) {
    testkit::TempDir dir;
    auto path = dir / "vedeve.db";
    // SQLite ignores case in column names, so ROLE already occupies the name role. Adding the
    // column fails, and the open must report that error and hand out no store.
    sqlite3_cmd(path, "CREATE TABLE destinations (job_id TEXT NOT NULL, idx INTEGER NOT NULL, path TEXT NOT NULL, "
                      "ROLE TEXT, PRIMARY KEY (job_id, idx))");
    auto store = db::Store::open(path.string());
    ASSERT_FALSE(store);
    EXPECT_TRUE(store.error().is_db());
    EXPECT_EQ(store.error().display(), "duplicate column name: role");
}

TEST(StoreOpen, UnopenablePathsAreDbErrors) {
    testkit::TempDir dir;
    // SQLite can create a missing database file but not its missing parent directories.
    auto missing = db::Store::open((dir / "no" / "such" / "vedeve.db").string());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_db());
    EXPECT_EQ(missing.error().db()->code, 14);  // SQLITE_CANTOPEN
    // The explicit length of 3 keeps the zero byte inside the string. Without it the string would
    // end after "a", which is an ordinary file name.
    auto nul = db::Store::open(std::string("a\0b", 3));
    ASSERT_FALSE(nul);
    EXPECT_TRUE(nul.error().is_db());
}

TEST(StoreSettings, InsertReplaceDelete) {
    testdb::Fixture f;
    auto& s = *f.store;
    EXPECT_EQ(*s.setting("server"), std::nullopt);
    ASSERT_TRUE(s.set_setting("server", std::string("https://a.example")));
    EXPECT_EQ(*s.setting("server"), "https://a.example");
    ASSERT_TRUE(s.set_setting("server", std::string("https://b.example")));
    EXPECT_EQ(*s.setting("server"), "https://b.example");
    // The second write replaced the row instead of adding another.
    EXPECT_EQ(f.value("select count(*) from settings"), 1);
    ASSERT_TRUE(s.set_setting("server", std::nullopt));
    EXPECT_EQ(*s.setting("server"), std::nullopt);
    // Removing a key that was never stored succeeds.
    ASSERT_TRUE(s.set_setting("never-set", std::nullopt));
}

TEST(StoreSettings, FlagsReadTheirDefaults) {
    testdb::Fixture f;
    auto& s = *f.store;
    // The value "yes" separates the two kinds of flag: AutoUpdate, on by default, stays on with
    // it, while CullDefault stays off until it reads "on".
    struct Case {
        db::Flag flag;
        std::optional<std::string> stored;
        bool on;
    } cases[] = {
        {db::Flag::AutoUpdate, std::nullopt, true},     {db::Flag::AutoUpdate, "yes", true},
        {db::Flag::AutoUpdate, "off", false},           {db::Flag::PeopleAutoScan, std::nullopt, true},
        {db::Flag::PeopleAutoScan, "off", false},       {db::Flag::PeopleDetection, std::nullopt, false},
        {db::Flag::PeopleDetection, "on", true},        {db::Flag::CullDefault, "yes", false},
        {db::Flag::CullDefault, "on", true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(s.set_setting(db::flag_key(c.flag), c.stored));
        EXPECT_EQ(s.flag(c.flag), c.on) << db::flag_key(c.flag) << " " << c.stored.value_or("(none)");
    }
    ASSERT_TRUE(s.set_flag(db::Flag::AutoUpdate, false));
    EXPECT_EQ(*s.setting("auto_update"), "off");
}

TEST(StoreNow, WholeSecondsUtc) {
    auto t = db::now();
    // Ten characters of date, the T, eight of time and the Z make 20, so fractions of a second or
    // a numeric offset would break the length.
    ASSERT_EQ(t.size(), 20u);
    EXPECT_EQ(t[10], 'T');
    EXPECT_EQ(t.back(), 'Z');
}

// EXPECT_DEATH runs the block in a child process and matches the message on its error output. The
// exception leaves the inner block while the lock is held, which poisons it, and the catch lets
// the block go on to the next store call, where the process must die.
TEST(StoreLockDeathTest, PoisonedLockStopsTheNextHolder) {
    testdb::Fixture f;
    EXPECT_DEATH(
        {
            try {
                auto c = f.store->lock();
                throw std::runtime_error("worker failed");
            } catch (const std::runtime_error&) {
            }
            (void)f.store->setting("server");
        },
        "store mutex poisoned");
}
