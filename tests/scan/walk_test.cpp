#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "util/text.hpp"

#include "scan/walk.hpp"
#include "support/testkit.hpp"

using namespace vedeve;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> rel_paths(const scan::Listing& listing) {
    std::vector<std::string> out;
    for (const auto& f : listing.files) out.push_back(f.rel_path);
    return out;
}

// Runs a command line, returning its exit status and everything it printed.
std::pair<int, std::string> run(const std::string& command) {
    FILE* f = ::popen((command + " 2>&1").c_str(), "r");
    if (!f) return {-1, ""};
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const int status = ::pclose(f);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace

TEST(Walk, ListsACardInByteOrderWithoutHiddenAndSystemEntries) {
    testkit::TempDir dir;
    const fs::path card = dir / "card";
    for (const char* name :
         {"DCIM/100CANON/IMG_0001.CR3", "DCIM/100CANON/IMG_0001.JPG", "DCIM/100CANON/._IMG_0001.JPG",
          "._IMG_0001.JPG", ".Trashes/501/x.jpg", "DCIM/.thumbs/a.jpg", ".fseventsd/0001",
          "System Volume Information/IndexerVolumeGuid", "$RECYCLE.BIN/S-1-5/y.jpg", "b.jpg",
          "B.jpg", "a/z.jpg", "a.jpg", "a.jpg.xmp", "MISC/$RECYCLE.BIN.txt"})
        testkit::write_file(card / name, std::string(std::string_view(name).size(), 'x'));
    timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (card / "b.jpg").c_str(), times, 0), 0);

    auto listing = scan::walk(card);
    ASSERT_TRUE(listing) << listing.error().display();
    const std::vector<std::string> expected = {
        "B.jpg", "DCIM/100CANON/IMG_0001.CR3", "DCIM/100CANON/IMG_0001.JPG", "MISC/$RECYCLE.BIN.txt",
        "a.jpg", "a.jpg.xmp", "a/z.jpg", "b.jpg"};
    EXPECT_EQ(rel_paths(*listing), expected);
    EXPECT_TRUE(listing->unreadable.empty());
    const auto& b = listing->files.back();
    EXPECT_EQ(b.size, 5u);
    ASSERT_TRUE(b.modified);
    EXPECT_EQ(*b.modified, (scan::FileTime{1500000000, 987654321}));
}

// Links are never followed: one within the folder leads to something listed under its own path
// (so nothing is copied twice), one leading outside is skipped and reported, a broken one is
// nothing at all.
TEST(Walk, LinksAreListedNeitherTwiceNorOutsideTheFolder) {
    testkit::TempDir dir;
    const fs::path card = dir / "card";
    testkit::write_file(card / "DCIM/IMG_1.JPG", "12345");
    testkit::write_file(dir / "outside/extra/IMG_9.JPG", "123");
    testkit::write_file(dir / "outside.jpg", "1234");
    testkit::write_file(dir / "card-like/IMG_8.JPG", "12");
    fs::create_directory_symlink(card, card / "again");                // the source itself
    fs::create_directory_symlink("..", card / "DCIM/up");               // a loop inside
    fs::create_directory_symlink(card / "DCIM", card / "DCIM-again");   // a folder inside
    fs::create_directory_symlink(dir / "outside", card / "linked");     // a folder elsewhere
    fs::create_directory_symlink(dir / "card-like", card / "DCIM/near");  // a name that starts like the source
    fs::create_symlink(card / "DCIM/IMG_1.JPG", card / "alias.jpg");   // a file inside
    fs::create_symlink("../../outside.jpg", card / "DCIM/far.jpg");     // a file elsewhere, relative
    fs::create_symlink(card / "missing.jpg", card / "broken.jpg");

    auto listing = scan::walk(card);
    ASSERT_TRUE(listing) << listing.error().display();
    EXPECT_EQ(rel_paths(*listing), std::vector<std::string>{"DCIM/IMG_1.JPG"});
    const std::vector<std::string> outside = {"DCIM/far.jpg", "DCIM/near", "linked"};
    EXPECT_EQ(listing->outside_links, outside);
    EXPECT_TRUE(listing->unreadable.empty());

    // The chosen folder may itself be reached through a link; inside is judged by its target.
    fs::create_directory_symlink(card, dir / "card-link");
    auto through = scan::walk(dir / "card-link");
    ASSERT_TRUE(through) << through.error().display();
    EXPECT_EQ(rel_paths(*through), std::vector<std::string>{"DCIM/IMG_1.JPG"});
    EXPECT_EQ(through->outside_links, outside);
}

TEST(Walk, RootErrorsAndEmptySource) {
    testkit::TempDir dir;
    auto missing = scan::walk(dir / "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");

    testkit::write_file(dir / "file.jpg", "x");
    auto file = scan::walk(dir / "file.jpg");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().display(), "Not a directory (os error 20)");

    fs::create_directory(dir / "empty");
    auto empty = scan::walk(dir / "empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->files.empty());
    EXPECT_TRUE(empty->unreadable.empty());
}

TEST(Walk, NamesThatAreNotUtf8AreReplaced) {
    testkit::TempDir dir;
    testkit::write_file(dir / "card" / std::string("IMG\xff_1.JPG"), "x");
    auto listing = scan::walk(dir / "card");
    ASSERT_TRUE(listing);
    EXPECT_EQ(rel_paths(*listing), std::vector<std::string>{"IMG\xEF\xBF\xBD_1.JPG"});
}

TEST(Walk, SlashAndLossyText) {
    const std::pair<std::string, std::string> slash_cases[] = {
        {"", ""},
        {"a", "a"},
        {"a//b", "a/b"},
        {"a/./b/", "a/b"},
        {"./a/./b", "./a/b"},
        {"DCIM/100CANON/IMG_0001.JPG", "DCIM/100CANON/IMG_0001.JPG"},
    };
    for (const auto& [in, out] : slash_cases) EXPECT_EQ(scan::slash(in), out) << in;

    const std::pair<std::string, std::string> lossy_cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                     // a truncated sequence is one mark
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // an overlong form is two
    };
    for (const auto& [in, out] : lossy_cases) EXPECT_EQ(util::lossy_utf8(in), out);
}

// A folder that the user running the app cannot read is reported, and the rest is listed. Root
// reads everything, so the case runs again as `nobody`.
TEST(WalkUnreadable, FolderIsListedAsUnreadable) {
    if (const char* inner = std::getenv("VEDEVE_TEST_WALK_ROOT")) {
        auto listing = scan::walk(inner);
        ASSERT_TRUE(listing) << listing.error().display();
        EXPECT_EQ(listing->unreadable, std::vector<std::string>{"PRIVATE/M4ROOT"});
        EXPECT_EQ(rel_paths(*listing),
                  (std::vector<std::string>{"DCIM/IMG_1.JPG", "PRIVATE/readme.txt"}));
        return;
    }
    testkit::TempDir dir;
    const fs::path card = dir / "card";
    testkit::write_file(card / "DCIM/IMG_1.JPG", "x");
    testkit::write_file(card / "PRIVATE/readme.txt", "x");
    testkit::write_file(card / "PRIVATE/M4ROOT/CLIP/C0001.MP4", "x");
    for (const auto& p : {dir.path(), card, card / "DCIM", card / "PRIVATE"})
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(card / "PRIVATE/M4ROOT", fs::perms::none);

    if (::geteuid() != 0) {
        auto listing = scan::walk(card);
        ASSERT_TRUE(listing);
        EXPECT_EQ(listing->unreadable, std::vector<std::string>{"PRIVATE/M4ROOT"});
        return;
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const auto [status, out] = run(
        "VEDEVE_TEST_WALK_ROOT='" + card.string() +
        "' setpriv --reuid=nobody --regid=nogroup --clear-groups '" + self +
        "' --gtest_filter=WalkUnreadable.FolderIsListedAsUnreadable");
    if (status != 0 && out.find("[==========]") == std::string::npos)
        GTEST_SKIP() << "cannot run as nobody here: " << out;
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// A folder whose names can be listed but whose entries cannot be examined (no search permission
// here; on a failing card, an I/O error on each entry's metadata): its files would otherwise drop
// out of the listing without a word, and a job would end complete without them. The folder is
// reported as unreadable like one that cannot be listed at all; a vanished file or a broken link
// is still left out silently.
TEST(WalkUnreadable, FolderWhoseEntriesCannotBeExaminedIsListedAsUnreadable) {
    if (const char* inner = std::getenv("VEDEVE_TEST_WALK_ENTRIES")) {
        auto listing = scan::walk(inner);
        ASSERT_TRUE(listing) << listing.error().display();
        EXPECT_EQ(listing->unreadable, std::vector<std::string>{"DCIM/100CANON"});
        EXPECT_EQ(rel_paths(*listing), std::vector<std::string>{"DCIM/101CANON/IMG_2.JPG"});
        return;
    }
    testkit::TempDir dir;
    const fs::path card = dir / "card";
    testkit::write_file(card / "DCIM/100CANON/IMG_1.JPG", "x");
    testkit::write_file(card / "DCIM/101CANON/IMG_2.JPG", "x");
    fs::create_symlink(card / "gone.JPG", card / "DCIM/101CANON/broken.JPG");
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec;
    for (const auto& p : {dir.path(), card, card / "DCIM", card / "DCIM/101CANON"}) fs::permissions(p, open);
    fs::permissions(card / "DCIM/100CANON",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

    if (::geteuid() != 0) {
        auto listing = scan::walk(card);
        ASSERT_TRUE(listing);
        EXPECT_EQ(listing->unreadable, std::vector<std::string>{"DCIM/100CANON"});
        return;
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const auto [status, out] = run(
        "VEDEVE_TEST_WALK_ENTRIES='" + card.string() +
        "' setpriv --reuid=nobody --regid=nogroup --clear-groups '" + self +
        "' --gtest_filter=WalkUnreadable.FolderWhoseEntriesCannotBeExaminedIsListedAsUnreadable");
    if (status != 0 && out.find("[==========]") == std::string::npos)
        GTEST_SKIP() << "cannot run as nobody here: " << out;
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}
