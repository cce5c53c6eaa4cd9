// The folder scan on real directory trees and the update of a real "search.db": which files a
// walk takes, and how a folder's rows follow the disk between runs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "search/scan.hpp"
#include "search/search.hpp"
#include "support/search_models.hpp"
#include "support/testkit.hpp"

namespace fs = std::filesystem;
using namespace vedeve;

namespace {

// The result keeps the walk's own order, so a comparison with a list checks the order too. The
// relative path is worked out from the text alone, with no link resolved, so root has to be
// spelled as it was given to the scan.
std::vector<std::string> paths_of(const search::Walk& walk, const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& s : walk.seen) out.push_back(fs::path(s.path).lexically_relative(root).string());
    return out;
}

// Sets access and modification time to a whole second with zero nanoseconds, so a stored time can
// be compared exactly. A failed ASSERT returns from this helper only; the calling test goes on
// with its failure recorded.
void set_mtime(const fs::path& p, time_t seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A searched folder with photo rows in a fresh "search.db".
struct Indexed {
    // The service is opened from this folder by the next member's initializer. Members are built
    // in the order they are declared, so this one has to stay first.
    testkit::ModelFolder models;
    std::shared_ptr<search::Search> s = models.open();
    testkit::TempDir photos;

    Indexed() {
        auto c = s->index.lock();
        // The id is fixed to 1 because run() and the tests pass that number to update_folder. A
        // constructor can't use the ASSERT macros, so a failure is thrown and ends the test.
        if (!c->execute("INSERT INTO folders (id, path, added_at) VALUES (1, ?, '2026-01-01T00:00:00Z')",
                        photos.path().string()))
            throw std::runtime_error("couldn't add the folder");
    }
    // Walks the folder and updates its rows as the indexer does; the deleted ids.
    std::vector<std::int64_t> run() {
        // Nothing sets this flag, so the walk isn't cancelled. Its own "complete" is handed on: a
        // folder that couldn't be listed in full keeps its rows.
        std::atomic<bool> cancel{false};
        auto walk = search::scan(photos.path().string(), cancel);
        auto deleted = s->index.update_folder(1, walk.seen, walk.complete);
        if (!deleted) throw std::runtime_error(deleted.error().display());
        return *deleted;
    }
    // "path|size|modified|has vector" of every row, by path.
    std::string rows() {
        auto c = s->index.lock();
        // Ordering by path makes the text the same on every run, whatever order the rows were
        // written in. The third number is 1 for a row with a vector and 0 for one without.
        auto st = c->prepare("SELECT path, size, modified, embedding IS NOT NULL FROM photos ORDER BY path");
        std::string out;
        while (*st->step()) {
            out += fs::path(*st->get<std::string>(0)).filename().string() + "|" + std::to_string(*st->get<std::int64_t>(1)) +
                   "|" + std::to_string(*st->get<std::int64_t>(2)) + "|" + std::to_string(*st->get<std::int64_t>(3)) + "\n";
        }
        return out;
    }
    // A one-byte blob is enough here, as rows() only asks whether the column is null. All rows get
    // it, so a row that later shows 0 either lost its vector or is new.
    void give_vectors() {
        auto c = s->index.lock();
        ASSERT_TRUE(c->execute_batch("UPDATE photos SET embedding = x'00', model = 'm', indexed_at = 't'"));
    }
};

}  // namespace

TEST(FolderScan, TakesJpegAndRawFilesOnlyAndNeverHiddenBinOrLinkedEntries) {
    testkit::TempDir dir;
    const fs::path root = dir / "photos";
    // The names come in pairs that differ in one respect: "._IMG_0001.JPG" has a wanted extension
    // but a leading dot, and "$RECYCLE.BIN" is left out while "$Recycle.Bin" is searched, so that
    // name is matched with its case.
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.jpeg", "IMG_0003.CR3", "IMG_0004.NEF", "IMG_0005.PNG",
                             "IMG_0006.HEIC", "clip.MOV", ".DS_Store", "._IMG_0001.JPG", "notes.txt",
                             ".cache/a.jpg", "$RECYCLE.BIN/b.jpg", "System Volume Information/c.jpg",
                             "$Recycle.Bin/d.jpg", "day 2/e.jpg", "day 2/deeper/f.nef"}) {
        fs::create_directories((root / name).parent_path());
        testkit::write_file(root / name, "bytes");
    }
    fs::create_directories(dir / "elsewhere");
    testkit::write_file(dir / "elsewhere" / "g.jpg", "x");
    // The link's target is itself in the tree, so a walk that took links would list the same photo
    // twice.
    fs::create_symlink(root / "IMG_0001.JPG", root / "link.jpg");
    fs::create_symlink(root / "elsewhere", root / "linked folder");
    ::mkfifo((root / "pipe.jpg").c_str(), 0600);

    std::atomic<bool> cancel{false};
    const auto walk = search::scan(root.string(), cancel);
    EXPECT_TRUE(walk.complete);
    EXPECT_FALSE(walk.cancelled);
    // The order is that of the path bytes: "$" comes before "I", which comes before "d", and below
    // "day 2" the folder "deeper" comes before "e.jpg". A walk that answered in directory order
    // would fail here on some file systems.
    const std::vector<std::string> want = {"$Recycle.Bin/d.jpg", "IMG_0001.JPG", "IMG_0002.jpeg", "IMG_0003.CR3",
                                           "IMG_0004.NEF",       "day 2/deeper/f.nef", "day 2/e.jpg"};
    EXPECT_EQ(paths_of(walk, root), want);
    // Entry 1 is IMG_0001.JPG, after the one from "$Recycle.Bin", and its content "bytes" is 5
    // bytes long. It was written a moment ago, so its time in seconds lies well above the bound
    // below, which an unset 0 would not.
    EXPECT_EQ(walk.seen[1].size, 5u);
    EXPECT_GT(walk.seen[1].modified, 1'600'000'000u);

    // The flag is already set when the second walk starts, so it has to stop before it takes a
    // single file and say that it was cancelled.
    cancel = true;
    const auto stopped = search::scan(root.string(), cancel);
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_TRUE(stopped.seen.empty());
}

TEST(FolderScan, AFolderThatIsNotADirectoryIsNotPresent) {
    testkit::TempDir dir;
    testkit::write_file(dir / "file", "x");
    fs::create_directories(dir / "real");
    fs::create_symlink(dir / "real", dir / "link");
    EXPECT_TRUE(search::folder_present((dir / "real").string()));
    // A link given as the searched folder itself counts as present when it leads to a directory,
    // unlike a link met inside a walk, which isn't taken.
    EXPECT_TRUE(search::folder_present((dir / "link").string()));
    EXPECT_FALSE(search::folder_present((dir / "file").string()));
    EXPECT_FALSE(search::folder_present((dir / "gone").string()));
}

TEST(FolderUpdate, RowsFollowTheFilesBySizeAndWholeSecondTime) {
    Indexed ix;
    const fs::path a = ix.photos / "a.jpg", b = ix.photos / "b.jpg", c = ix.photos / "c.jpg";
    testkit::write_file(a, "aaaa");
    testkit::write_file(b, "bbbb");
    testkit::write_file(c, "cccc");
    // A fixed time well in the past lets the test tell a row that kept its time from one that was
    // updated.
    for (const auto& p : {a, b, c}) set_mtime(p, 1'700'000'000);
    EXPECT_TRUE(ix.run().empty());
    // Vectors are given only after the first run has made the rows; the second run then shows
    // which of them it drops.
    ix.give_vectors();
    EXPECT_EQ(ix.rows(), "a.jpg|4|1700000000|1\nb.jpg|4|1700000000|1\nc.jpg|4|1700000000|1\n");

    // Same size and second with other content: left alone. A new time with the same size: pending
    // again. A new file: a new row. A file gone: its row deleted and its id answered.
    testkit::write_file(a, "AAAA");
    // Writing the file moved its time to now. Without setting it back, the row would count as
    // changed and the case of equal size and second would not be tested.
    set_mtime(a, 1'700'000'000);
    set_mtime(b, 1'700'000'100);
    fs::remove(c);
    testkit::write_file(ix.photos / "d.jpg", "dd");
    set_mtime(ix.photos / "d.jpg", 1'700'000'000);
    const auto deleted = ix.run();
    // The table was empty and the first walk listed a, b and c in that order, so c.jpg got id 3.
    EXPECT_EQ(deleted, std::vector<std::int64_t>{3});
    EXPECT_EQ(ix.rows(), "a.jpg|4|1700000000|1\nb.jpg|4|1700000100|0\nd.jpg|2|1700000000|0\n");
}

TEST(FolderUpdate, AnIncompleteWalkDeletesNothingButStillInserts) {
    Indexed ix;
    testkit::write_file(ix.photos / "a.jpg", "a");
    testkit::write_file(ix.photos / "b.jpg", "b");
    ix.run();
    fs::remove(ix.photos / "a.jpg");
    testkit::write_file(ix.photos / "c.jpg", "c");
    // These are the steps of run() done by hand, because run() would pass on the walk's own
    // result, which is complete here. The false below stands in for a walk that missed something:
    // a.jpg is gone from disk, yet its row has to stay, while c.jpg gets a new one.
    std::atomic<bool> cancel{false};
    auto walk = search::scan(ix.photos.path().string(), cancel);
    auto deleted = ix.s->index.update_folder(1, walk.seen, false);
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(deleted->empty());
    EXPECT_NE(ix.rows().find("a.jpg"), std::string::npos);
    EXPECT_NE(ix.rows().find("b.jpg"), std::string::npos);
    EXPECT_NE(ix.rows().find("c.jpg"), std::string::npos);
}

TEST(FolderUpdate, AFolderRemovedDuringItsWalkGetsNothingWritten) {
    Indexed ix;
    testkit::write_file(ix.photos / "a.jpg", "a");
    std::atomic<bool> cancel{false};
    auto walk = search::scan(ix.photos.path().string(), cancel);
    {
        // The inner block gives the lock back before the update works on the same index. The order
        // matters: the walk already holds a.jpg when the folder's row goes.
        auto c = ix.s->index.lock();
        ASSERT_TRUE(c->execute_batch("DELETE FROM folders WHERE id = 1"));
    }
    // A folder id that no longer exists is not an error: the update succeeds with no deleted ids,
    // and a.jpg gets no row although the walk found it.
    auto deleted = ix.s->index.update_folder(1, walk.seen, walk.complete);
    ASSERT_TRUE(deleted) << deleted.error().display();
    EXPECT_TRUE(deleted->empty());
    EXPECT_EQ(ix.rows(), "");
}

// A subfolder that cannot be listed makes the walk incomplete (so no row of the folder is deleted)
// while the rest is still found. Root reads everything, so the case runs again as `nobody`.
TEST(FolderScan, AnUnreadableSubfolderMakesTheWalkIncomplete) {
    // The test plays two parts. With the variable set it is the inner process started below, which
    // only walks the given folder; the return keeps it from starting yet another process.
    if (const char* inner = std::getenv("VEDEVE_TEST_SEARCH_WALK")) {
        std::atomic<bool> cancel{false};
        const auto walk = search::scan(inner, cancel);
        EXPECT_FALSE(walk.complete);
        EXPECT_EQ(paths_of(walk, inner), std::vector<std::string>{"day 1/a.jpg"});
        return;
    }
    testkit::TempDir dir;
    const fs::path root = dir / "photos";
    testkit::write_file(root / "day 1" / "a.jpg", "x");
    testkit::write_file(root / "private" / "b.jpg", "x");
    // This is mode 0755. The inner process runs as another user and has to pass through each
    // directory on the way down to "day 1"; if one stayed closed, the walk would find nothing for
    // a reason other than "private".
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec;
    for (const auto& p : {dir.path(), root, root / "day 1"}) fs::permissions(p, open);
    fs::permissions(root / "private", fs::perms::none);
    if (::geteuid() != 0) {
        std::atomic<bool> cancel{false};
        EXPECT_FALSE(search::scan(root.string(), cancel).complete);
        return;
    }
    // On Linux this link names the running test binary, so the inner process is the same build.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // The filter has to match this test's name exactly, so rename both together. Error output is
    // joined in, which puts the reason setpriv gives into the skip message.
    const std::string out = testkit::run_capture(
        "VEDEVE_TEST_SEARCH_WALK='" + root.string() + "' setpriv --reuid=nobody --regid=nogroup --clear-groups '" +
        self + "' --gtest_filter=FolderScan.AnUnreadableSubfolderMakesTheWalkIncomplete 2>&1");
    // GoogleTest prints this bar as soon as it runs. Without it the binary never started, for
    // example because setpriv or the user is missing, and that is a skip; once it has started, a
    // failure counts.
    if (out.find("[==========]") == std::string::npos) GTEST_SKIP() << "cannot run as nobody here: " << out;
    // Asking for "1 test" also catches a filter that matches nothing, which would report 0 tests
    // as passed.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}
