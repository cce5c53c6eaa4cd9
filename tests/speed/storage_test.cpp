// The drive write and source read tests against real files, with faults injected through the file
// system seam and a clock that the test moves.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <linux/magic.h>

#include "fakes/faulty_fs.hpp"
#include "speed/storage.hpp"
#include "support/testkit.hpp"

using namespace vedeve;
namespace fs = std::filesystem;
using testkit::FaultyFs;
using Op = FaultyFs::Op;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// A clock that never moves: every test runs to its byte limit and times at the 0.001 s floor.
speed::Now still_clock() {
    return [] { return speed::SteadyClock::time_point{}; };
}

// A clock that moves `step` further at every reading.
speed::Now stepping_clock(std::chrono::milliseconds step) {
    // Shared, so copies of the function keep one common time. The step is added before the reading
    // is returned, so the first reading is one step, not zero.
    auto t = std::make_shared<speed::SteadyClock::time_point>();
    return [t, step] {
        *t += step;
        return *t;
    };
}

// The error code keeps a folder that cannot be listed from throwing; it gives an empty list
// instead. An empty answer therefore proves something only for a folder the caller can read.
// Folders below it are not searched.
std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().starts_with(speed::kTestFilePrefix)) names.push_back(e.path().filename());
    return names;
}

// Lists the open calls in the order they were made, relative to `root`. An open that was refused
// is listed as well, which the test of the unreadable file depends on.
std::vector<std::string> opened(const FaultyFs& ffs, const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& c : ffs.calls())
        if (c.op == Op::open) out.push_back(fs::path(c.path).lexically_relative(root).string());
    return out;
}

// Growing an empty file leaves a hole that reads as zeros, so a file of hundreds of MiB costs next
// to no disk space or time.
void sparse_file(const fs::path& p, std::uint64_t size) {
    fs::create_directories(p.parent_path());
    testkit::write_file(p, "");
    fs::resize_file(p, size);
}

// Runs this test program again as `nobody` with `marker` set to `value` and only `test`; skips
// where that cannot be done. The caller's case runs in the child.
void run_as_nobody(const char* marker, const std::string& value, const std::string& test) {
    // The link is resolved here because inside the child's shell /proc/self/exe would name another
    // program.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string out;
    try {
        // The value and the program's path stand in single quotes, so neither may contain one. The
        // exit code is printed as text because the shell's own status is that of the final echo.
        out = testkit::run_capture(std::string(marker) + "='" + value +
                                   "' setpriv --reuid=nobody --regid=nogroup --clear-groups '" + self +
                                   "' --gtest_filter=" + test + " 2>&1; echo \"exit=$?\"");
    } catch (const std::exception& e) {
        // Skipping returns from this helper only; the calling test goes on with its next line.
        GTEST_SKIP() << "cannot run as nobody here: " << e.what();
    }
    // Without the banner of the test framework the child never got as far as running tests, for
    // example because setpriv is missing or `nobody` may not execute the program. That says
    // nothing about the case, so it is a skip and not a failure.
    if (out.find("[==========]") == std::string::npos) GTEST_SKIP() << "cannot run as nobody here: " << out;
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    // An exit code of zero is not enough: a filter that matches no test, or a child that skips,
    // can also exit with zero. Exactly one test must have passed.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// Sets mode 0755 on each path. The temporary folder needs it as well, or `nobody` would be stopped
// at the parent and the refusal would not come from the place being tested.
void open_to_all(const std::vector<fs::path>& paths) {
    for (const auto& p : paths)
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace

TEST(DriveSpeed, BlockIsTheXorshiftSequenceAndWellMixed) {
    const std::string block = speed::drive_test_block();
    ASSERT_EQ(block.size(), 8u * kMiB);
    // The first bytes of xorshift64 (13, 7, 17) from 0x9E3779B97F4A7C15, worked out by hand.
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    // The block starts with the lowest byte of the state after one full round, not with the seed
    // itself.
    EXPECT_EQ(static_cast<unsigned char>(block[0]), s & 0xFF);
    std::array<int, 256> seen{};
    for (unsigned char c : block) ++seen[c];
    // Each value is expected 8,388,608 / 256 = 32,768 times, give or take 3,276.
    for (int n : seen) EXPECT_NEAR(n, 8 * kMiB / 256, 8 * kMiB / 256 / 10);  // no byte value dominates
}

TEST(DriveSpeed, StillClockWritesExactly256MiBAndSyncsOnceInsideTheTimedSpan) {
    testkit::TempDir dir;
    // The mask can only be read by setting it, so it is set to any value and put straight back.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    std::optional<std::uint64_t> size_at_sync;
    std::optional<mode_t> mode_at_sync;
    // The rule runs before the call is passed on, so it sees the file just as the flush finds it.
    // It has to look here because the file is gone once drive_write returns. Returning nullopt
    // injects no error.
    FaultyFs ffs([&](const FaultyFs::Call& c) -> std::optional<int> {
        if (c.op == Op::fsync) {
            struct stat st {};
            if (::stat(c.path.c_str(), &st) == 0) {
                size_at_sync = st.st_size;
                mode_at_sync = st.st_mode & 0777;
            }
        }
        return std::nullopt;
    });
    auto rate = speed::drive_write(dir.path(), ffs, still_clock());
    ASSERT_TRUE(rate) << rate.error().display();
    EXPECT_DOUBLE_EQ(*rate, 268'435.456);  // 268,435,456 bytes over the 0.001 s floor
    EXPECT_EQ(ffs.count(Op::fsync), 1);
    // All bytes must be written before the single flush; a smaller size here would mean that some
    // were never synced. An optional left empty also fails the comparison.
    EXPECT_EQ(size_at_sync, 256 * kMiB);
    // With a mask of 022 this is 0644, the mode of any ordinary new file.
    EXPECT_EQ(mode_at_sync, 0666 & ~mask);
    const auto calls = ffs.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().op, Op::open);
    EXPECT_TRUE(fs::path(calls.front().path).filename().string().starts_with(".vuskvedeve-speedtest-"));
    // A prefix of 22 characters, 32 in the middle and an ending of four, 58 in all.
    EXPECT_EQ(fs::path(calls.front().path).filename().string().size(), 22u + 32u + 4u);
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(DriveSpeed, SlowDriveStopsAtTheFirstBlockBoundaryAtOrAfterFourSeconds) {
    testkit::TempDir dir;
    FaultyFs ffs;
    // Readings: start 1 s, then 2, 3, 4 before blocks one to three, 5 stops, 6 after the flush.
    auto rate = speed::drive_write(dir.path(), ffs, stepping_clock(std::chrono::seconds(1)));
    ASSERT_TRUE(rate) << rate.error().display();
    // Three blocks are 25,165,824 bytes, which over five seconds is about 5.03 MB/s. The divisor
    // is five and not four because the last reading is taken after the flush, so the flush counts
    // as writing time.
    EXPECT_DOUBLE_EQ(*rate, 3.0 * 8 * kMiB / 5.0 / 1e6);
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

// Writes at most 1 MiB per call and is interrupted every third call, as a network share may be.
class ShortWritingFs : public platform::FsWrapper {
public:
    ShortWritingFs() : FsWrapper(platform::real_fs()) {}
    platform::FsResult<std::size_t> write(int fd, const void* buf, std::size_t len) override {
        // Calls 3, 6, 9 and so on fail before anything reaches the file, so the caller has to
        // offer the same bytes again.
        if (++calls_ % 3 == 0) return Err(error::IoError::from_errno(EINTR));
        // A block of 8 MiB now needs at least eight writes. A caller that took one call for the
        // whole block would leave gaps or count bytes that were never written.
        return target().write(fd, buf, std::min<std::size_t>(len, kMiB));
    }
    platform::FsResult<void> fsync(int fd) override {
        // The first two flushes are interrupted and the third reaches the real file, so a caller
        // that keeps trying ends with syncs_ at 3.
        if (syncs_++ < 2) return Err(error::IoError::from_errno(EINTR));
        return target().fsync(fd);
    }
    int syncs_ = 0;

private:
    int calls_ = 0;
};

TEST(DriveSpeed, ShortWritesAndInterruptionsAreContinued) {
    testkit::TempDir dir;
    ShortWritingFs sfs;
    auto rate = speed::drive_write(dir.path(), sfs, still_clock());
    ASSERT_TRUE(rate) << rate.error().display();
    // The same rate as an undisturbed run: every byte is counted once, neither lost to a short
    // write nor counted again after an interruption.
    EXPECT_DOUBLE_EQ(*rate, 268'435.456);
    EXPECT_EQ(sfs.syncs_, 3);
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(DriveSpeed, FailuresAnswerTheSystemErrorAndLeaveNoFile) {
    struct Case {
        const char* name;
        std::string sub;  // the path tested, below the temporary folder
        FaultyFs::Rule rule;
        std::string error;
    };
    // A null rule injects nothing; those two cases fail on the real path. c.nth counts calls of
    // the same operation, so the full drive is met at the third write, when the file already
    // exists and has to be removed.
    const std::vector<Case> cases = {
        {"path is a file", "file", nullptr, "Not a directory (os error 20)"},
        {"path is missing", "missing/deeper", nullptr, "No such file or directory (os error 2)"},
        {"third write finds the drive full", "",
         [](const FaultyFs::Call& c) { return c.op == Op::write && c.nth == 3 ? std::optional(ENOSPC) : std::nullopt; },
         "No space left on device (os error 28)"},
        {"the flush fails", "",
         [](const FaultyFs::Call& c) { return c.op == Op::fsync ? std::optional(EIO) : std::nullopt; },
         "Input/output error (os error 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        testkit::write_file(dir / "file", "not a folder");
        FaultyFs ffs(c.rule);
        auto rate = speed::drive_write(dir.path() / c.sub, ffs, still_clock());
        ASSERT_FALSE(rate);
        EXPECT_EQ(rate.error().display(), c.error);
        EXPECT_TRUE(rate.error().is_io());
        EXPECT_TRUE(leftovers(dir.path()).empty());
        // An empty `sub` marks the cases in which the file was created, and those must remove it
        // exactly once.
        EXPECT_EQ(ffs.count(Op::unlink), c.sub.empty() ? 1 : 0);  // nothing is removed when nothing was made
    }
}

TEST(DriveSpeed, FolderThatNobodyCanWriteToIsRefused) {
    // The variable is set only in the child started below, which takes this branch with the folder
    // made by its parent.
    if (const char* folder = std::getenv("VEDEVE_TEST_SPEED_READONLY")) {
        auto rate = speed::drive_write(folder, platform::real_fs(), still_clock());
        ASSERT_FALSE(rate);
        EXPECT_EQ(rate.error().display(), "Permission denied (os error 13)");
        EXPECT_TRUE(leftovers(folder).empty());
        return;
    }
    testkit::TempDir dir;
    const fs::path drive = dir / "drive";
    fs::create_directories(drive);
    open_to_all({dir.path(), drive});
    // Root is not held back by permission bits, so only an ordinary user can test the refusal
    // directly, by taking away its own right to write. Root has to hand the case to a child
    // without privileges.
    if (::geteuid() != 0) {
        fs::permissions(drive, fs::perms::owner_read | fs::perms::owner_exec);
        auto rate = speed::drive_write(drive, platform::real_fs(), still_clock());
        ASSERT_FALSE(rate);
        EXPECT_EQ(rate.error().display(), "Permission denied (os error 13)");
        return;
    }
    // The filter repeats this test's name, so the two must be renamed together; otherwise the
    // child runs no test and the check for one passed test fails.
    run_as_nobody("VEDEVE_TEST_SPEED_READONLY", drive.string(), "DriveSpeed.FolderThatNobodyCanWriteToIsRefused");
    EXPECT_TRUE(leftovers(drive).empty());
}

TEST(SpeedCrash, AThrowingFileCallAnswersTheCrashAndStillRemovesTheFile) {
    testkit::TempDir dir;
    testkit::write_file(dir / "card/a.jpg", "bytes");
    // Only write and read throw. Opening and removing still work, so the test file really exists
    // when the exception arrives and its removal can be checked.
    FaultyFs ffs([](const FaultyFs::Call& c) -> std::optional<int> {
        if (c.op == Op::write || c.op == Op::read) throw std::runtime_error("the drive went away");
        return std::nullopt;
    });
    // drive_speed and source_speed are the outer calls that turn an exception into an error; the
    // other tests here use drive_write and source_read directly.
    auto drive = speed::drive_speed(dir.path(), ffs, still_clock());
    ASSERT_FALSE(drive);
    EXPECT_EQ(drive.error().display(), "Speed test crashed: the drive went away");
    EXPECT_TRUE(leftovers(dir.path()).empty());

    auto source = speed::source_speed(dir / "card", ffs, still_clock());
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error().display(), "Speed test crashed: the drive went away");
}

TEST(SourceSpeed, ReadsLargestFirstAndEqualSizesInWalkOrder) {
    testkit::TempDir dir;
    const fs::path card = dir / "card";
    // One file per folder level, so the walk's order does not depend on how a folder lists.
    testkit::write_file(card / "top.jpg", std::string(5, 'a'));
    testkit::write_file(card / "DCIM/mid.jpg", std::string(5, 'b'));
    testkit::write_file(card / "DCIM/100/deep.raw", std::string(900, 'c'));
    testkit::write_file(card / "DCIM/100/200/small.jpg", std::string(2, 'd'));
    testkit::write_file(card / "DCIM/100/200/300/last.jpg", std::string(5, 'e'));
    FaultyFs ffs;
    auto rate = speed::source_read(card, ffs, still_clock());
    ASSERT_TRUE(rate) << rate.error().display();
    // deep.raw comes first by size although the walk meets it third. The three files of five bytes
    // keep the walk's order, and small.jpg goes last even though it is found before last.jpg.
    EXPECT_EQ(opened(ffs, card), (std::vector<std::string>{"DCIM/100/deep.raw", "top.jpg", "DCIM/mid.jpg",
                                                           "DCIM/100/200/300/last.jpg", "DCIM/100/200/small.jpg"}));
    // 917 bytes over the 0.001 s floor, or 0.917 MB/s.
    EXPECT_DOUBLE_EQ(*rate, (900 + 5 + 5 + 2 + 5) / 0.001 / 1e6);
    EXPECT_EQ(ffs.count(Op::close), 5);
}

TEST(SourceSpeed, AFileLargerThanTheLimitEndsTheTestAtExactly256MiB) {
    testkit::TempDir dir;
    sparse_file(dir / "card/clip.mp4", 300 * kMiB);
    testkit::write_file(dir / "card/a.jpg", "never read");
    FaultyFs ffs;
    auto rate = speed::source_read(dir / "card", ffs, still_clock());
    ASSERT_TRUE(rate) << rate.error().display();
    EXPECT_DOUBLE_EQ(*rate, 268'435.456);
    // 256 MiB in reads of 8 MiB. The limit falls inside the first file, so the remaining 44 MiB
    // and the second file are left alone.
    EXPECT_EQ(ffs.count(Op::read), 32);
    EXPECT_EQ(opened(ffs, dir / "card"), std::vector<std::string>{"clip.mp4"});
}

TEST(SourceSpeed, StopsAfterFourWholeSecondsOfReading) {
    testkit::TempDir dir;
    for (int i = 0; i < 6; ++i) testkit::write_file(dir / ("card/f" + std::to_string(i)), std::string(1000, 'x'));
    FaultyFs ffs;
    // Readings: start at 1 s, 2 to 5 s after the first read of files one to four, 6 s at the end.
    auto rate = speed::source_read(dir / "card", ffs, stepping_clock(std::chrono::seconds(1)));
    ASSERT_TRUE(rate) << rate.error().display();
    // Reading stops once four seconds have passed, after the fourth file, but the closing reading
    // makes the span five: 4,000 bytes over 5 s, or 0.0008 MB/s.
    EXPECT_DOUBLE_EQ(*rate, 4000 / 5.0 / 1e6);
    EXPECT_EQ(ffs.count(Op::open), 4);
}

TEST(SourceSpeed, NothingToReadCases) {
    testkit::TempDir dir;
    testkit::write_file(dir / "empty/a.jpg", "");
    testkit::write_file(dir / "empty/DCIM/b.jpg", "");
    testkit::write_file(dir / "file.jpg", "some bytes");
    fs::create_directories(dir / "bare");
    // Files without bytes, a missing path, a path that is itself a file and a bare folder all give
    // one message. Unlike the drive test, a missing path is not reported as a system error.
    for (const char* sub : {"empty", "missing", "file.jpg", "bare"}) {
        SCOPED_TRACE(sub);
        FaultyFs ffs;
        auto rate = speed::source_read(dir / sub, ffs, still_clock());
        ASSERT_FALSE(rate);
        EXPECT_EQ(rate.error().display(), "Nothing to read on this source");
        EXPECT_TRUE(rate.error().is_msg());
    }
}

TEST(SourceSpeed, LinksAreNeitherReadNorWalkedAndHiddenEntriesAre) {
    testkit::TempDir dir;
    const fs::path card = dir / "card";
    // Larger than the hidden file, so if either link were followed this one would be opened first
    // and the list below would show it.
    testkit::write_file(dir / "outside/big.mov", std::string(4000, 'o'));
    testkit::write_file(card / ".hidden/sub/x.jpg", std::string(10, 'x'));
    fs::create_directories(card / "DCIM");
    fs::create_symlink(dir / "outside/big.mov", card / "DCIM/link.mov");
    fs::create_symlink(dir / "outside", card / "linked-folder");
    ::mkfifo((card / "DCIM/pipe").c_str(), 0600);  // neither a file nor a folder: ignored, never opened
    FaultyFs ffs;
    auto rate = speed::source_read(card, ffs, still_clock());
    ASSERT_TRUE(rate) << rate.error().display();
    EXPECT_EQ(opened(ffs, card), std::vector<std::string>{".hidden/sub/x.jpg"});
    EXPECT_DOUBLE_EQ(*rate, 10 / 0.001 / 1e6);
}

TEST(SourceSpeed, AReadErrorEndsTheTestWithThatError) {
    testkit::TempDir dir;
    testkit::write_file(dir / "card/a.jpg", std::string(100, 'a'));
    testkit::write_file(dir / "card/b/b.jpg", std::string(50, 'b'));
    FaultyFs ffs([](const FaultyFs::Call& c) { return c.op == Op::read ? std::optional(EIO) : std::nullopt; });
    auto rate = speed::source_read(dir / "card", ffs, still_clock());
    ASSERT_FALSE(rate);
    EXPECT_EQ(rate.error().display(), "Input/output error (os error 5)");
    // The error ends the run at the first and larger file: b.jpg is not tried, and the open file
    // is still closed.
    EXPECT_EQ(ffs.count(Op::open), 1);
    EXPECT_EQ(ffs.count(Op::close), 1);
}

TEST(SourceSpeed, AnUnreadableLargestFileFailsEvenWithReadableSmallerOnes) {
    // Shared by this process and the child, which finds the card through the variable below.
    auto check = [](const fs::path& card) {
        FaultyFs ffs;
        auto rate = speed::source_read(card, ffs, still_clock());
        ASSERT_FALSE(rate);
        EXPECT_EQ(rate.error().display(), "Permission denied (os error 13)");
        // The refused open is in the list and small.jpg is not, so the test did not fall back on a
        // file it could read.
        EXPECT_EQ(opened(ffs, card), std::vector<std::string>{"big.raw"});
    };
    if (const char* card = std::getenv("VEDEVE_TEST_SPEED_UNREADABLE")) return check(card);
    testkit::TempDir dir;
    const fs::path card = dir / "card";
    testkit::write_file(card / "big.raw", std::string(5000, 'r'));
    testkit::write_file(card / "small.jpg", std::string(10, 'j'));
    open_to_all({dir.path(), card});
    fs::permissions(card / "small.jpg", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    fs::permissions(card / "big.raw", fs::perms::owner_read | fs::perms::owner_write);
    if (::geteuid() != 0) return check(card);
    run_as_nobody("VEDEVE_TEST_SPEED_UNREADABLE", card.string(),
                  "SourceSpeed.AnUnreadableLargestFileFailsEvenWithReadableSmallerOnes");
}

// A card scanned a moment ago sits in the page cache; reading it from there would report memory
// speed as the card's. Each file's pages are dropped before it is read.
TEST(SourceSpeed, AFileReadJustBeforeIsReadFromTheMediumNotTheCache) {
    testkit::TempDir dir;
    struct statfs sfs {};
    ASSERT_EQ(::statfs(dir.path().c_str(), &sfs), 0);
    if (sfs.f_type == TMPFS_MAGIC || sfs.f_type == RAMFS_MAGIC)
        GTEST_SKIP() << "the temporary folder lives in memory; its pages cannot be dropped";
    const fs::path file = dir / "card/DSC_0001.NEF";
    testkit::write_file(file, std::string(4 * kMiB, 'n'));

    // Resident pages of the file, as the kernel reports them.
    auto resident = [](const fs::path& p) -> long {
        // Mapping a file does not load its pages, so looking does not change what is counted. The
        // mapping stays valid after the descriptor is closed. Each failure gives -1, which cannot
        // be mistaken for the 0 the test hopes for.
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat st {};
        ::fstat(fd, &st);
        void* map = ::mmap(nullptr, st.st_size, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (map == MAP_FAILED) return -1;
        const long page = ::sysconf(_SC_PAGESIZE);
        // Rounded up to whole pages: with pages of 4,096 bytes, 4 MiB need 1,024 entries.
        std::vector<unsigned char> vec((st.st_size + page - 1) / page);
        long n = -1;
        if (::mincore(map, st.st_size, vec.data()) == 0) {
            n = 0;
            // Only the lowest bit of each entry tells whether the page is in memory; the others
            // are reserved.
            for (unsigned char v : vec) n += v & 1;
        }
        ::munmap(map, st.st_size);
        return n;
    };
    {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::fsync(fd);  // clean pages only can be dropped; a scan reads a card that is long written
        std::vector<char> buf(kMiB);
        // Reading to the end brings the file into the cache, as a scan would.
        while (::read(fd, buf.data(), buf.size()) > 0) {
        }
        ::close(fd);
    }
    // If nothing was cached, the count of zero below would hold even if no page had been dropped.
    if (resident(file) <= 0) GTEST_SKIP() << "this file system does not keep the file's pages in memory";

    // Stays empty if the file is never read, and then the comparison with 0 fails as it should.
    std::optional<long> at_first_read;
    FaultyFs ffs([&](const FaultyFs::Call& c) -> std::optional<int> {
        // Counted just before the first read goes through: late enough for the pages to have been
        // dropped, and early enough that the read has not brought any back.
        if (c.op == Op::read && c.nth == 1 && c.path == file.string()) at_first_read = resident(file);
        return std::nullopt;
    });
    auto rate = speed::source_read(dir / "card", ffs, still_clock());
    ASSERT_TRUE(rate) << rate.error().display();
    EXPECT_EQ(at_first_read, 0L);
}
