/*
 * Runs the facts cache against real SQLite files in temporary folders. A cache is opened on a
 * path, given facts, and then often replaced by a second cache on the same file, which plays the
 * part of a program restart. Stored facts answer lookups after their root is loaded, and a flush
 * comes before the tests inspect newly recorded rows. Rows are read and planted with the sqlite3
 * command line tool, so these tests also pin down table names, column order and stored values.
 */
#include <gtest/gtest.h>

#include "facts/cache.hpp"
#include "support/testkit.hpp"

using namespace vedeve;
using namespace vedeve::testkit;
namespace fs = std::filesystem;

namespace {

scan::ScannedFile file(const std::string& rel, std::uint64_t size, std::optional<scan::FileTime> mtime) {
    return scan::ScannedFile{rel, size, mtime};
}

// The two records differ in time, source and camera, so a lookup shows which of them answered, and
// both a named and a null camera reach the table.
const capture::Capture kExif{1714558830, capture::Source::Exif, "NIKON Z 6"};
const capture::Capture kVideo{1714558000, capture::Source::Video, std::nullopt};

// The statement goes between double quotes on a command line, so its SQL text may hold single
// quotes but no double quotes. The output has one line per row with columns split by a bar, and
// the expected strings include the final newline.
std::string sql(const fs::path& db, const std::string& statement) {
    return run_capture("sqlite3 '" + db.string() + "' \"" + statement + "\"");
}

}  // namespace

TEST(FactsCache, FactsSurviveARestartAndFollowTheReuseRule) {
    TempDir tmp;
    fs::path db = tmp / "cache" / "source-facts.db";
    const fs::path root = "/media/user/CARD";
    auto a = file("DCIM/100/A.JPG", 100, scan::FileTime{1700000000, 5});
    auto b = file("DCIM/100/B.MP4", 200, std::nullopt);
    // A time before 1970, with negative seconds. Its row below has an empty modified column, just
    // like the row of a file that has no time.
    auto old = file("old.txt", 3, scan::FileTime{-5, 0});
    {
        auto cache = filter::Cache::open(db);
        ASSERT_NE(cache->saved(), nullptr);
        cache->record_capture(root, a, kExif);
        cache->record_capture(root, b, kVideo);
        cache->record_capture(root, old, kVideo);
        cache->record_faces(root, a, std::nullopt);
        cache->saved()->flush();
    }
    // WAL mode is stored in the database file itself, so a separate sqlite3 process sees it too.
    EXPECT_EQ(sql(db, "pragma journal_mode"), "wal\n");
    // The time is one integer of nanoseconds: 1700000000 seconds and 5 nanoseconds become
    // 1700000000000000005. A null time prints as nothing between two bars, while ifnull makes a
    // null camera visible as a dash.
    EXPECT_EQ(sql(db, "select root, rel, size, modified, at, source, ifnull(camera, '-') from captures order by rowid"),
              "/media/user/CARD|DCIM/100/A.JPG|100|1700000000000000005|1714558830|exif|NIKON Z 6\n"
              "/media/user/CARD|DCIM/100/B.MP4|200||1714558000|video|-\n"
              "/media/user/CARD|old.txt|3||1714558000|video|-\n");
    // A row with a null count says that the file was looked at without getting a count. That
    // differs from having no row, which is a miss.
    EXPECT_EQ(sql(db, "select rel, faces is null from faces"), "DCIM/100/A.JPG|1\n");

    auto cache = filter::Cache::open(db);
    // Nothing is known before the root is loaded; the same files under another root share nothing.
    EXPECT_EQ(cache->capture_of(root, a), std::nullopt);
    cache->load(root);
    EXPECT_EQ(cache->capture_of(root, a), kExif);
    EXPECT_EQ(cache->capture_of(root / "", a), kExif);  // a trailing separator is the same root
    EXPECT_EQ(cache->capture_of("/media/user/CARD2", a), std::nullopt);
    EXPECT_EQ(cache->capture_of(root, b), kVideo);
    EXPECT_EQ(cache->faces_of(root, a), filter::Cache::FaceLookup{std::optional<std::uint32_t>{}});  // hit, no count
    EXPECT_EQ(cache->faces_of(root, b), std::nullopt);

    // Each changed case differs from the recorded file in one part only, so a wrong hit points to
    // the part that was not compared.
    struct Case {
        const char* name;
        scan::ScannedFile f;
        bool hit;
    } cases[] = {
        {"unchanged", a, true},
        {"other size", file("DCIM/100/A.JPG", 101, scan::FileTime{1700000000, 5}), false},
        {"other seconds", file("DCIM/100/A.JPG", 100, scan::FileTime{1700000001, 5}), false},
        {"other nanoseconds", file("DCIM/100/A.JPG", 100, scan::FileTime{1700000000, 6}), false},
        {"time now missing", file("DCIM/100/A.JPG", 100, std::nullopt), false},
        {"both without time", b, true},
        {"time now present", file("DCIM/100/B.MP4", 200, scan::FileTime{1, 0}), false},
        // Stored without a time (before 1970), so it matches the file no more.
        {"before 1970", old, false},
    };
    for (const auto& c : cases) EXPECT_EQ(cache->capture_of(root, c.f).has_value(), c.hit) << c.name;

    // A changed file's new row replaces the old one with a higher rowid.
    auto a2 = file("DCIM/100/A.JPG", 101, scan::FileTime{1700000000, 5});
    // Same path with size 101 instead of 100. The row count stays at 3 afterwards, so the path's
    // earlier row was replaced and not kept beside the new one.
    cache->record_capture(root, a2, kVideo);
    cache->saved()->flush();
    EXPECT_EQ(sql(db, "select rel, size from captures order by rowid desc limit 1"), "DCIM/100/A.JPG|101\n");
    EXPECT_EQ(sql(db, "select count(*) from captures"), "3\n");
}

TEST(FactsCache, StoredRowsAreCheckedAtLoad) {
    TempDir tmp;
    fs::path db = tmp / "source-facts.db";
    { filter::Cache::open(db)->saved(); }
    // The cache opened just before creates the tables, because they must exist before rows can be
    // planted. These rows bypass the recording code, so they can hold values that it would not
    // write.
    sql(db, "insert into captures values ('/r', 'a.jpg', 1, 10, 5, 'gps', null);"
            "insert into captures values ('/r', 'b.jpg', 1, -7, 6, 'modified', null);"
            "insert into captures values ('/r', 'c.jpg', 1, 2000000001, 7, 'exif', 'Cam');"
            "insert into faces values ('/r', 'c.jpg', 1, 2000000001, 3)");
    auto cache = filter::Cache::open(db);
    cache->load("/r");
    // Size and time match the planted row, 10 nanoseconds being 0 seconds and 10, so the miss
    // comes from the source name 'gps'.
    EXPECT_EQ(cache->capture_of("/r", file("a.jpg", 1, scan::FileTime{0, 10})), std::nullopt);
    // A negative stored time loads as none and matches only a file without one.
    EXPECT_EQ(cache->capture_of("/r", file("b.jpg", 1, std::nullopt)), (capture::Capture{6, capture::Source::Modified, {}}));
    // The stored 2000000001 nanoseconds split into 2 seconds and 1 nanosecond.
    EXPECT_EQ(cache->capture_of("/r", file("c.jpg", 1, scan::FileTime{2, 1})), (capture::Capture{7, capture::Source::Exif, "Cam"}));
    EXPECT_EQ(cache->faces_of("/r", file("c.jpg", 1, scan::FileTime{2, 1})), filter::Cache::FaceLookup{3u});

    // A face count outside 32 bits fails the face rows of that root only, with one line.
    sql(db, "insert into faces values ('/s', 'd.jpg', 1, null, 5000000000);"
            "insert into captures values ('/s', 'd.jpg', 1, null, 8, 'exif', null)");
    // Capturing starts just before the load, so the text holds what this load printed.
    testing::internal::CaptureStderr();
    cache->load("/s");
    std::string err = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test and leaves the cause in the brackets open.
    EXPECT_EQ(err.rfind("source facts: couldn't read saved face counts (", 0), 0u) << err;
    EXPECT_EQ(cache->faces_of("/s", file("d.jpg", 1, std::nullopt)), std::nullopt);
    EXPECT_TRUE(cache->capture_of("/s", file("d.jpg", 1, std::nullopt)));
}

// Facts in memory win over stored ones, and a second load of the same root changes nothing.
TEST(FactsCache, LoadsARootOnceAndKeepsNewerFacts) {
    TempDir tmp;
    fs::path db = tmp / "source-facts.db";
    auto f = file("a.jpg", 1, std::nullopt);
    {
        auto cache = filter::Cache::open(db);
        cache->record_capture("/r", f, kExif);
        cache->saved()->flush();
    }
    auto cache = filter::Cache::open(db);
    cache->record_capture("/r", f, kVideo);  // learnt in this run before the load
    cache->load("/r/");
    EXPECT_EQ(cache->capture_of("/r", f), kVideo);
    // The file now differs from what the cache loaded: the old row goes and another cache adds one
    // for b.jpg. A second read of the file would therefore show up as a hit for b.jpg.
    sql(db, "delete from captures");
    auto g = file("b.jpg", 1, std::nullopt);
    { auto other = filter::Cache::open(db); other->record_capture("/r", g, kExif); other->saved()->flush(); }
    cache->load("/r");  // already loaded in this run: the file is not read again
    EXPECT_EQ(cache->capture_of("/r", g), std::nullopt);
}

TEST(FactsCache, UnusableFileGivesOneLineAndAnInMemoryCache) {
    TempDir tmp;
    // A folder in the place of the database file makes opening it fail.
    fs::create_directories(tmp / "source-facts.db");
    testing::internal::CaptureStderr();
    auto cache = filter::Cache::open(tmp / "source-facts.db");
    auto f = file("a.jpg", 1, std::nullopt);
    cache->load("/r");
    cache->record_capture("/r", f, kExif);
    // Loading, recording and asking for the saved part all meet the unusable file, yet the
    // captured text must hold a single line.
    EXPECT_EQ(cache->saved(), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("source facts: not saved between runs (", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(cache->capture_of("/r", f), kExif);
    EXPECT_TRUE(fs::is_empty(tmp / "source-facts.db"));
}

TEST(FactsCache, OpensItsFileAndFolderOnFirstUseOnly) {
    TempDir tmp;
    fs::path db = tmp / "cache" / "source-facts.db";
    auto cache = filter::Cache::open(db);
    // Opening creates not even the parent folder; the load below creates both folder and file.
    EXPECT_FALSE(fs::exists(tmp / "cache"));
    cache->load("/r");
    EXPECT_TRUE(fs::is_regular_file(db));
}

TEST(FactsCache, FlushTrimsToTheNewestRows) {
    TempDir tmp;
    fs::path db = tmp / "source-facts.db";
    { filter::Cache::open(db)->saved(); }
    // The recursive query plants 300000 rows with rowids 1 to 300000. The 500 new records take
    // 300001 to 300500, and trimming back to 300000 rows drops rowids 1 to 500, so the lowest one
    // left is 501.
    sql(db, "with recursive n(i) as (select 1 union all select i + 1 from n where i < 300000) "
            "insert into captures select '/old', 'f' || i, 1, null, i, 'modified', null from n");
    auto cache = filter::Cache::open(db);
    // 500 records reach the write threshold and flush on the recording thread.
    for (int i = 0; i < 500; ++i) cache->record_capture("/new", file("n" + std::to_string(i), 1, std::nullopt), kVideo);
    EXPECT_EQ(sql(db, "select count(*), min(rowid), max(rowid) from captures"), "300000|501|300500\n");
}

// Doubled and trailing separators and an inner dot vanish from the key, but a leading dot stays,
// so "./a" and "a" are different keys.
TEST(FactsCache, PathKeysCompareByComponent) {
    struct Case {
        const char* path;
        const char* key;
    } cases[] = {
        {"/a/b", "/a/b"}, {"/a//b/", "/a/b"}, {"/a/./b", "/a/b"}, {"a/b", "a/b"}, {"./a", "./a"}, {"/", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(filter::path_key(c.path), c.key) << c.path;
    EXPECT_EQ(filter::full_path_key("/Volumes/CARD/", "DCIM/1.JPG"), "/Volumes/CARD/DCIM/1.JPG");
}
