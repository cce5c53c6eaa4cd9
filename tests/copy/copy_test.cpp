#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "copy/copy.hpp"
#include "copy/flush_witness.hpp"
#include "fakes/faulty_fs.hpp"
#include "support/child_test.hpp"
#include "support/testkit.hpp"
#include "util/hash.hpp"

using namespace vedeve;
namespace fs = std::filesystem;
using testkit::FaultyFs;
using Op = testkit::FaultyFs::Op;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

std::string pattern_bytes(std::size_t n, unsigned seed = 7) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Every ".vusk-*.vuskpart" below `dir`.
std::vector<fs::path> leftovers(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        auto name = e.path().filename().string();
        if (name.rfind(".vusk-", 0) == 0 && name.size() > 9 &&
            name.compare(name.size() - 9, 9, ".vuskpart") == 0)
            out.push_back(e.path());
    }
    return out;
}

struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

void set_mtime(const fs::path& p, std::int64_t sec, long nsec) {
    timespec times[2] = {{0, UTIME_OMIT}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

Result<std::string> copy_file(const fs::path& src, const fs::path& target, const fs::path& root,
                              std::atomic<std::uint64_t>& counter,
                              platform::Fs& fsys = platform::real_fs()) {
    auto staged = TRY(copy::stage(src, target, root, counter, fsys));
    return copy::persist(std::move(staged));
}

}  // namespace

TEST(Copy, CopiesHashesAndKeepsModifiedTime) {
    testkit::TempDir dir;
    const auto src = dir / "card/DCIM/IMG_0001.CR3";
    const std::string bytes = pattern_bytes(9 * MiB + 123);
    testkit::write_file(src, bytes);
    set_mtime(src, 1700000000, 123456789);
    const fs::path root = dir / "backup";
    fs::create_directory(root);
    const fs::path target = root / "Job/Card 1/RAW/IMG_0001.CR3";

    const mode_t old_mask = ::umask(022);
    std::atomic<std::uint64_t> counter{5};
    auto staged = copy::stage(src, target, root, counter);
    ::umask(old_mask);
    ASSERT_TRUE(staged) << staged.error().display();
    EXPECT_EQ(staged->size, bytes.size());
    // ext4 has files without a name: nothing of the copy carries a name before `persist`.
    EXPECT_TRUE(staged->temp.anonymous());
    EXPECT_TRUE(leftovers(dir.path()).empty());
    EXPECT_FALSE(fs::exists(target));
    auto hash = copy::persist(std::move(*staged));
    ASSERT_TRUE(hash) << hash.error().display();

    const std::string xxhsum = testkit::run_capture("xxhsum -H2 '" + src.string() + "'");
    EXPECT_EQ(*hash, xxhsum.substr(0, 32));
    EXPECT_EQ(testkit::read_file(target), bytes);
    EXPECT_EQ(counter.load(), 5 + bytes.size());
    const auto st = stat_of(target);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_NE(st.st_atim.tv_sec, 1700000000);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_TRUE(leftovers(dir.path()).empty());
    EXPECT_EQ(*copy::hash_file(target), *hash);
    EXPECT_EQ(*copy::hash_file(target, copy::ReadFrom::medium), *hash);
}

TEST(Copy, EmptySourceGivesHashOfNoBytes) {
    testkit::TempDir dir;
    testkit::write_file(dir / "empty.jpg", "");
    std::atomic<std::uint64_t> counter{0};
    auto staged = copy::stage(dir / "empty.jpg", dir / "out/empty.jpg", dir.path(), counter);
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->size, 0u);
    auto hash = copy::persist(std::move(*staged));
    ASSERT_TRUE(hash);
    EXPECT_EQ(*hash, util::xxh3_128_hex(""));
    EXPECT_EQ(fs::file_size(dir / "out/empty.jpg"), 0u);
    EXPECT_EQ(counter.load(), 0u);
}

TEST(Copy, DroppedStageRemovesTemporaryFile) {
    testkit::TempDir dir;
    testkit::write_file(dir / "a.jpg", "abc");
    std::atomic<std::uint64_t> counter{0};
    FaultyFs no_anonymous_files;
    {
        auto staged = copy::stage(dir / "a.jpg", dir / "dest/a.jpg", dir.path(), counter, no_anonymous_files);
        ASSERT_TRUE(staged);
        EXPECT_EQ(leftovers(dir.path()).size(), 1u);
    }
    EXPECT_TRUE(leftovers(dir.path()).empty());
    EXPECT_FALSE(fs::exists(dir / "dest/a.jpg"));
    EXPECT_TRUE(fs::is_directory(dir / "dest"));
}

TEST(Copy, LeftoversOfOneOwnerAreRemovedAndNothingElse) {
    testkit::TempDir dir;
    testkit::write_file(dir / "a.jpg", "photo");
    std::atomic<std::uint64_t> counter{0};
    const std::string owner = copy::temp_owner("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(owner, "01234567");
    // A staged copy that was never persisted, as a crash leaves it on a file system without files
    // without a name: the name carries its owner.
    fs::path own;
    FaultyFs no_anonymous_files;
    {
        auto staged = copy::stage(dir / "a.jpg", dir / "out/a.jpg", dir.path(), counter, no_anonymous_files, owner);
        ASSERT_TRUE(staged) << staged.error().display();
        own = staged->temp.path();
        staged->temp.release();  // left behind
    }
    EXPECT_TRUE(own.filename().string().starts_with(".vusk-01234567-")) << own;
    const fs::path out = dir / "out";
    const std::vector<std::string> kept = {
        ".vusk-89abcdef-AbCdEf.vuskpart",  // another job's
        ".vusk-AbCdEf.vuskpart",           // no owner
        ".vusk-01234567-AbCdEfG.vuskpart", // not a name this engine makes
        "a.jpg",
    };
    for (const auto& name : kept) testkit::write_file(out / name, "keep");
    fs::create_directory(out / ".vusk-01234567-Folder.vuskpart");

    auto removed = copy::remove_leftovers(out, owner);
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_EQ(*removed, 1u);
    EXPECT_FALSE(fs::exists(own));
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(out / name)) << name;
    EXPECT_TRUE(fs::is_directory(out / ".vusk-01234567-Folder.vuskpart"));

    auto missing = copy::remove_leftovers(dir / "nowhere", owner);
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, 0u);
}

TEST(Copy, ExistingIdenticalTargetIsAcceptedUntouched) {
    testkit::TempDir dir;
    const std::string bytes = pattern_bytes(5 * MiB);
    testkit::write_file(dir / "src.jpg", bytes);
    testkit::write_file(dir / "dest/a.jpg", bytes);
    set_mtime(dir / "dest/a.jpg", 1600000000, 5);
    const auto before = stat_of(dir / "dest/a.jpg");

    std::atomic<std::uint64_t> counter{0};
    auto hash = copy_file(dir / "src.jpg", dir / "dest/a.jpg", dir.path(), counter);
    ASSERT_TRUE(hash) << hash.error().display();
    EXPECT_EQ(*hash, util::xxh3_128_hex(bytes));
    const auto after = stat_of(dir / "dest/a.jpg");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(after.st_mtim.tv_nsec, 5);
    EXPECT_TRUE(leftovers(dir.path()).empty());
    EXPECT_EQ(counter.load(), bytes.size());  // bytes of a copy that found its twin stay counted
}

TEST(Copy, DifferentExistingTargetFailsAndIsLeftAlone) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& target, const fs::path& src)> make;
    };
    const std::string bytes = pattern_bytes(1000);
    const std::vector<Case> cases = {
        {"same length, other bytes",
         [&](const fs::path& t, const fs::path&) { testkit::write_file(t, pattern_bytes(1000, 9)); }},
        {"other length", [&](const fs::path& t, const fs::path&) { testkit::write_file(t, "x"); }},
        {"folder", [&](const fs::path& t, const fs::path&) { fs::create_directories(t); }},
        // A link back at the card holds the same bytes, yet it is no copy at all.
        {"link to the source",
         [&](const fs::path& t, const fs::path& s) { fs::create_symlink(s, t); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        testkit::write_file(dir / "src.jpg", bytes);
        fs::create_directories(dir / "dest");
        c.make(dir / "dest/a.jpg", dir / "src.jpg");
        const auto before = stat_of(dir / "dest/a.jpg");

        std::atomic<std::uint64_t> counter{0};
        auto hash = copy_file(dir / "src.jpg", dir / "dest/a.jpg", dir.path(), counter);
        ASSERT_FALSE(hash);
        EXPECT_EQ(hash.error().display(), copy::kDifferentFileExists);
        EXPECT_TRUE(hash.error().is_io());
        const auto after = stat_of(dir / "dest/a.jpg");
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(testkit::read_file(dir / "src.jpg"), bytes);
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
}

TEST(Copy, StageNeverCreatesTheDestinationRoot) {
    testkit::TempDir dir;
    testkit::write_file(dir / "a.jpg", "abc");
    std::atomic<std::uint64_t> counter{0};
    // The drive was unplugged and its mount folder removed: nothing is rebuilt in its place.
    const fs::path root = dir / "media/BACKUP";
    auto staged = copy::stage(dir / "a.jpg", root / "Job/a.jpg", root, counter);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().display(), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir / "media"));

    testkit::write_file(dir / "plainfile", "");
    auto not_folder = copy::stage(dir / "a.jpg", dir / "plainfile/Job/a.jpg", dir / "plainfile",
                                  counter);
    ASSERT_FALSE(not_folder);
    EXPECT_EQ(not_folder.error().display(), "Not a directory (os error 20)");

    fs::create_directories(root);
    auto outside = copy::stage(dir / "a.jpg", dir / "elsewhere/a.jpg", root, counter);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().display(), copy::kUnsafeTargetPath);
    auto escaping = copy::stage(dir / "a.jpg", root / "../x/a.jpg", root, counter);
    ASSERT_FALSE(escaping);
    EXPECT_EQ(escaping.error().display(), copy::kUnsafeTargetPath);
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    EXPECT_FALSE(fs::exists(dir / "media/x"));

    auto ok = copy::stage(dir / "a.jpg", root / "a.jpg", root, counter);
    EXPECT_TRUE(ok) << ok.error().display();
}

// After the final rename every folder from the target's up to the destination root is synced,
// innermost first: "Job" was there before, but another copy beside this one may have just made it;
// the data itself was synced before the rename.
TEST(Copy, SyncsEveryFolderUpToTheRootAfterRename) {
    testkit::TempDir dir;
    testkit::write_file(dir / "a.jpg", "abc");
    fs::create_directories(dir / "root/Job");
    FaultyFs faulty;
    std::atomic<std::uint64_t> counter{0};
    const fs::path root = dir / "root";
    auto hash = copy_file(dir / "a.jpg", root / "Job/Card 1/JPEG/a.jpg", root, counter, faulty);
    ASSERT_TRUE(hash) << hash.error().display();

    std::vector<std::string> order;
    for (const auto& c : faulty.calls()) {
        if (c.op == Op::rename_noreplace) order.push_back("rename");
        if (c.op == Op::fsync) {
            fs::path p(c.path);
            order.push_back(p.filename().string().rfind(".vusk-", 0) == 0 ? "data" : c.path);
        }
    }
    const std::vector<std::string> expected = {
        "data", "rename", (root / "Job/Card 1/JPEG").string(), (root / "Job/Card 1").string(),
        (root / "Job").string(), root.string()};
    EXPECT_EQ(order, expected);
}

// Copies that share one destination's durable-folder record flush a folder's parents once: a
// later copy stops climbing at a folder already known to be durable, unless it made that folder
// itself (the folder was removed and made again since).
TEST(Copy, SharedDurableFoldersSyncEachParentOnce) {
    testkit::TempDir dir;
    testkit::write_file(dir / "a.jpg", "abc");
    const fs::path root = dir / "root";
    fs::create_directories(root / "Job");
    copy::DurableFolders durable;
    std::atomic<std::uint64_t> counter{0};
    const struct {
        const char* target;
        std::vector<fs::path> synced;
    } cases[] = {
        {"Job/Card/A.jpg", {root / "Job/Card", root / "Job", root}},
        {"Job/Card/B.jpg", {root / "Job/Card"}},
        {"Job/Other/C.jpg", {root / "Job/Other", root / "Job"}},
        {"Job/Card/D.jpg", {root / "Job/Card", root / "Job"}},  // Card removed and made again first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        if (std::string(c.target) == "Job/Card/D.jpg") fs::remove_all(root / "Job/Card");
        FaultyFs faulty;
        auto staged = copy::stage(dir / "a.jpg", root / c.target, root, counter, faulty);
        ASSERT_TRUE(staged) << staged.error().display();
        auto hash = copy::persist(std::move(*staged), &durable);
        ASSERT_TRUE(hash) << hash.error().display();
        std::vector<fs::path> synced;
        for (const auto& call : faulty.calls())
            if (call.op == Op::fsync && !fs::path(call.path).filename().string().starts_with(".vusk-"))
                synced.push_back(fs::path(call.path).lexically_normal());
        EXPECT_EQ(synced, c.synced);
    }
}

TEST(Copy, FailuresMidCopyRemoveTheTemporaryFile) {
    struct Case {
        const char* name;
        Op op;
        int nth;
        int code;
        std::uint64_t counted;
        const char* text;
    };
    const Case cases[] = {
        {"card read fails halfway", Op::read, 2, EIO, 4 * MiB, "Input/output error (os error 5)"},
        {"drive vanishes at the second write", Op::write, 2, ENODEV, 4 * MiB,
         "No such device (os error 19)"},
        {"time cannot be set", Op::set_modified, 1, EPERM, 6 * MiB,
         "Operation not permitted (os error 1)"},
        {"flush fails", Op::fsync, 1, EIO, 6 * MiB, "Input/output error (os error 5)"},
        {"rename fails", Op::rename_noreplace, 1, EROFS, 6 * MiB,
         "Read-only file system (os error 30)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        testkit::write_file(dir / "src.mov", pattern_bytes(6 * MiB));
        FaultyFs faulty([&](const FaultyFs::Call& call) -> std::optional<int> {
            if (call.op == c.op && call.nth == c.nth) return c.code;
            return std::nullopt;
        });
        std::atomic<std::uint64_t> counter{0};
        auto hash = copy_file(dir / "src.mov", dir / "dest/a.mov", dir.path(), counter, faulty);
        ASSERT_FALSE(hash);
        EXPECT_EQ(hash.error().display(), c.text);
        EXPECT_EQ(counter.load(), c.counted);
        EXPECT_TRUE(leftovers(dir.path()).empty());
        EXPECT_FALSE(fs::exists(dir / "dest/a.mov"));
    }
}

TEST(Copy, InterruptedFlushIsRetried) {
    testkit::TempDir dir;
    testkit::write_file(dir / "a.jpg", "abc");
    FaultyFs faulty([](const FaultyFs::Call& call) -> std::optional<int> {
        if (call.op == Op::fsync && call.nth <= 2) return EINTR;
        return std::nullopt;
    });
    std::atomic<std::uint64_t> counter{0};
    auto hash = copy_file(dir / "a.jpg", dir / "b/a.jpg", dir.path(), counter, faulty);
    ASSERT_TRUE(hash) << hash.error().display();
    EXPECT_EQ(testkit::read_file(dir / "b/a.jpg"), "abc");
}

TEST(Copy, ManyCopiesToOneTargetRenameOnce) {
    for (bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "exclusive rename" : "locked fallback");
        testkit::TempDir dir;
        const std::string bytes = pattern_bytes(3 * MiB);
        testkit::write_file(dir / "src.jpg", bytes);
        FaultyFs faulty([&](const FaultyFs::Call& call) -> std::optional<int> {
            if (!exclusive && call.op == Op::rename_noreplace) return EINVAL;
            return std::nullopt;
        });
        std::atomic<std::uint64_t> counter{0};
        std::vector<Result<std::string>> results(8, Result<std::string>(std::string()));
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                results[i] = copy_file(dir / "src.jpg", dir / "dest/a.jpg", dir.path(), counter,
                                       faulty);
            });
        for (auto& t : threads) t.join();
        for (const auto& r : results) {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(*r, util::xxh3_128_hex(bytes));
        }
        const Op winner = exclusive ? Op::rename_noreplace : Op::rename;
        EXPECT_EQ(faulty.count(winner, true), 1);
        EXPECT_EQ(faulty.count(Op::rename), exclusive ? 0 : 1);
        EXPECT_EQ(testkit::read_file(dir / "dest/a.jpg"), bytes);
        EXPECT_TRUE(leftovers(dir.path()).empty());
        EXPECT_EQ(counter.load(), 8 * bytes.size());
    }
}

// Linux reports a file system without RENAME_NOREPLACE as EINVAL, ENOSYS or EOPNOTSUPP.
TEST(Copy, FallbackWithoutExclusiveRename) {
    for (int code : {EINVAL, ENOSYS, EOPNOTSUPP}) {
        SCOPED_TRACE(code);
        testkit::TempDir dir;
        testkit::write_file(dir / "src.jpg", "photo");
        fs::create_directories(dir / "dest");
        FaultyFs faulty([&](const FaultyFs::Call& call) -> std::optional<int> {
            if (call.op == Op::rename_noreplace) return code;
            return std::nullopt;
        });
        std::atomic<std::uint64_t> counter{0};

        auto fresh = copy_file(dir / "src.jpg", dir / "dest/new.jpg", dir.path(), counter, faulty);
        ASSERT_TRUE(fresh) << fresh.error().display();
        EXPECT_EQ(testkit::read_file(dir / "dest/new.jpg"), "photo");

        auto again = copy_file(dir / "src.jpg", dir / "dest/new.jpg", dir.path(), counter, faulty);
        ASSERT_TRUE(again) << again.error().display();

        testkit::write_file(dir / "dest/other.jpg", "other");
        auto other = copy_file(dir / "src.jpg", dir / "dest/other.jpg", dir.path(), counter, faulty);
        ASSERT_FALSE(other);
        EXPECT_EQ(other.error().display(), copy::kDifferentFileExists);
        EXPECT_EQ(testkit::read_file(dir / "dest/other.jpg"), "other");
        EXPECT_EQ(faulty.count(Op::rename), 1);
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
}

// Only a target that is surely absent may be renamed onto with a rename that replaces.
TEST(Copy, FallbackRefusesWhenTargetLookupFails) {
    for (int code : {EIO, EACCES, ELOOP}) {
        SCOPED_TRACE(code);
        testkit::TempDir dir;
        testkit::write_file(dir / "src.jpg", "photo");
        testkit::write_file(dir / "dest/a.jpg", "someone else's file");
        const fs::path target = dir / "dest/a.jpg";
        FaultyFs faulty([&](const FaultyFs::Call& call) -> std::optional<int> {
            if (call.op == Op::rename_noreplace) return EOPNOTSUPP;
            if (call.op == Op::lstat && call.path == target.string()) return code;
            return std::nullopt;
        });
        std::atomic<std::uint64_t> counter{0};
        auto hash = copy_file(dir / "src.jpg", target, dir.path(), counter, faulty);
        ASSERT_FALSE(hash);
        EXPECT_EQ(hash.error().io()->code, code);
        EXPECT_EQ(faulty.count(Op::rename), 0);
        EXPECT_EQ(testkit::read_file(target), "someone else's file");
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
}

TEST(Copy, HashFromMediumDropsCachedPagesBeforeReading) {
    testkit::TempDir dir;
    testkit::write_file(dir / "a.jpg", pattern_bytes(100));
    for (auto from : {copy::ReadFrom::cache_allowed, copy::ReadFrom::medium}) {
        FaultyFs faulty;
        auto hash = copy::hash_file(dir / "a.jpg", from, faulty);
        ASSERT_TRUE(hash);
        EXPECT_EQ(*hash, util::xxh3_128_hex(pattern_bytes(100)));
        std::vector<Op> ops;
        for (const auto& c : faulty.calls())
            if (c.op == Op::drop_cache || c.op == Op::read) ops.push_back(c.op);
        if (from == copy::ReadFrom::medium) {
            EXPECT_EQ(ops, (std::vector<Op>{Op::drop_cache, Op::read, Op::read}));
        } else {
            EXPECT_EQ(ops, (std::vector<Op>{Op::read, Op::read}));
        }
    }
    auto missing = copy::hash_file(dir / "missing.jpg");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
}

// A full drive: a 6 MiB tmpfs in a private mount namespace takes the first 4 MiB chunk of a
// 9 MiB file and refuses the rest.
CHILD_TEST(CopyFullDisk, FailsWithNoSpaceAndLeavesNothing, MountNamespace) {
    testkit::TempDir src_dir;
    testkit::write_file(src_dir / "big.mov", pattern_bytes(9 * MiB));
    testkit::TempDir dir;
    const fs::path root = dir / "mnt";
    fs::create_directory(root);
    ASSERT_EQ(::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=6m"), 0) << std::strerror(errno);
    std::atomic<std::uint64_t> counter{0};
    auto staged = copy::stage(src_dir / "big.mov", root / "Job/big.mov", root, counter);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().display(), "No space left on device (os error 28)");
    EXPECT_EQ(counter.load(), 4 * MiB);
    EXPECT_TRUE(leftovers(root).empty());
    EXPECT_FALSE(fs::exists(root / "Job/big.mov"));
    ASSERT_EQ(::umount(root.c_str()), 0) << std::strerror(errno);
}

TEST(Copy, RenameNoReplaceNeverReplaces) {
    for (bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "exclusive rename" : "locked fallback");
        testkit::TempDir dir;
        testkit::write_file(dir / "a.tmp", "new");
        testkit::write_file(dir / "taken.jpg", "old");
        FaultyFs faulty([&](const FaultyFs::Call& call) -> std::optional<int> {
            if (!exclusive && call.op == Op::rename_noreplace) return ENOSYS;
            return std::nullopt;
        });
        auto taken = copy::rename_no_replace(dir / "a.tmp", dir / "taken.jpg", faulty);
        ASSERT_TRUE(taken);
        EXPECT_FALSE(*taken);
        EXPECT_EQ(testkit::read_file(dir / "taken.jpg"), "old");
        EXPECT_EQ(testkit::read_file(dir / "a.tmp"), "new");
        auto free = copy::rename_no_replace(dir / "a.tmp", dir / "free.jpg", faulty);
        ASSERT_TRUE(free);
        EXPECT_TRUE(*free);
        EXPECT_EQ(testkit::read_file(dir / "free.jpg"), "new");
        EXPECT_FALSE(fs::exists(dir / "a.tmp"));
    }
}

// A source still being written (a tethered camera's folder, a video being finalised) or rewritten
// while it is read: the bytes staged are no longer the file's, so the copy fails and leaves
// nothing, instead of a partial file carrying the real name and a hash that vouches for it.
TEST(Copy, ASourceThatChangesWhileItIsReadFailsTheCopy) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
    };
    const Case cases[] = {
        {"grows", [](const fs::path& p) { testkit::write_file(p, pattern_bytes(7 * MiB)); }},
        {"shrinks", [](const fs::path& p) { fs::resize_file(p, 5 * MiB); }},
        {"rewritten in place",
         [](const fs::path& p) {
             testkit::write_file(p, pattern_bytes(6 * MiB, 9));
             set_mtime(p, 1'800'000'000, 5);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        const fs::path src = dir / "card/clip.mov";
        testkit::write_file(src, pattern_bytes(6 * MiB));
        set_mtime(src, 1'700'000'000, 0);
        fs::create_directories(dir / "drive");
        FaultyFs changing([&](const FaultyFs::Call& call) -> std::optional<int> {
            if (call.op == Op::read && call.path == src.string() && call.nth == 2) c.change(src);
            return std::nullopt;
        });
        std::atomic<std::uint64_t> counter{0};
        auto hash = copy_file(src, dir / "drive/clip.mov", dir / "drive", counter, changing);
        ASSERT_FALSE(hash);
        EXPECT_EQ(hash.error().display(), copy::kSourceChanged);
        EXPECT_FALSE(fs::exists(dir / "drive/clip.mov"));
        EXPECT_TRUE(leftovers(dir / "drive").empty());
    }
}

namespace {

// A scratch folder on a given file system (a tmpfs at /dev/shm, or the test folder's own).
struct ScratchOn {
    fs::path path;
    explicit ScratchOn(const fs::path& base) {
        std::string templ = (base / "vedeve-copy-XXXXXX").string();
        if (::mkdtemp(templ.data())) path = templ;
    }
    ~ScratchOn() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// Every entry below `dir` (files and folders), relative to it.
std::vector<std::string> entries_below(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Where the file system has files without a name (ext4, tmpfs), a copy is written into one and
// linked to its final name: a crash between the two leaves nothing in the folder to clean up,
// and the link, like the exclusive rename, never replaces an existing file.
TEST(CopyAnonymous, NothingCarriesANameUntilTheLinkAndTheLinkNeverReplaces) {
    testkit::TempDir dir;
    std::vector<fs::path> bases = {dir.path()};
    if (fs::is_directory("/dev/shm")) bases.push_back("/dev/shm");
    for (const auto& base : bases) {
        SCOPED_TRACE(base.string());
        ScratchOn scratch(base);
        ASSERT_FALSE(scratch.path.empty());
        const fs::path src = scratch.path / "card/a.jpg";
        const std::string bytes = pattern_bytes(300 * 1024 + 5);
        testkit::write_file(src, bytes);
        const fs::path root = scratch.path / "root";
        fs::create_directory(root);
        FaultyFs faulty;
        faulty.allow_anonymous_files();
        std::atomic<std::uint64_t> counter{0};

        // A crash after the data was written: the process's descriptors close, and that is all.
        {
            auto staged = copy::stage(src, root / "Job/a.jpg", root, counter, faulty, "01234567");
            ASSERT_TRUE(staged) << staged.error().display();
            EXPECT_TRUE(staged->temp.anonymous());
            staged->temp.release();  // as a crash: nothing removes anything
        }
        EXPECT_EQ(entries_below(root), (std::vector<std::string>{"Job"}));
        EXPECT_EQ(faulty.count(Op::open_anonymous, true), 1);

        auto hash = copy_file(src, root / "Job/a.jpg", root, counter, faulty);
        ASSERT_TRUE(hash) << hash.error().display();
        EXPECT_EQ(*hash, util::xxh3_128_hex(bytes));
        EXPECT_EQ(testkit::read_file(root / "Job/a.jpg"), bytes);
        EXPECT_EQ(entries_below(root), (std::vector<std::string>{"Job", "Job/a.jpg"}));
        EXPECT_EQ(faulty.count(Op::rename_noreplace), 0);
        EXPECT_EQ(faulty.count(Op::rename), 0);
        // The target's folder is flushed after the link gave the name.
        std::vector<std::string> order;
        for (const auto& c : faulty.calls()) {
            if (c.op == Op::link_fd) order.push_back("link");
            if (c.op == Op::fsync && !order.empty()) order.push_back(c.path);
        }
        EXPECT_EQ(order, (std::vector<std::string>{"link", (root / "Job").string(), root.string()}));

        // A different file at the target stays as it is; the same content is accepted.
        testkit::write_file(root / "Job/b.jpg", "someone else's photo");
        auto refused = copy_file(src, root / "Job/b.jpg", root, counter, faulty);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().display(), std::string(copy::kDifferentFileExists));
        EXPECT_EQ(testkit::read_file(root / "Job/b.jpg"), "someone else's photo");
        auto again = copy_file(src, root / "Job/a.jpg", root, counter, faulty);
        ASSERT_TRUE(again) << again.error().display();
        EXPECT_EQ(*again, *hash);
        EXPECT_EQ(entries_below(root), (std::vector<std::string>{"Job", "Job/a.jpg", "Job/b.jpg"}));
    }
}

// Without files without a name (exFAT, FAT, network shares) a copy goes through a hidden
// temporary name and an exclusive rename; any other failure to make the file ends the copy.
TEST(CopyAnonymous, UnsupportedFallsBackToATemporaryNameAndOtherErrorsFail) {
    const struct {
        const char* name;
        int code;
        bool copies;
    } cases[] = {
        {"not supported", EOPNOTSUPP, true},
        {"folder refuses the flag", EISDIR, true},
        {"unknown flag", EINVAL, true},
        {"drive full", ENOSPC, false},
        {"no access", EACCES, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        testkit::write_file(dir / "a.jpg", "photo bytes");
        FaultyFs faulty([&](const FaultyFs::Call& call) -> std::optional<int> {
            if (call.op == Op::open_anonymous) return c.code;
            return std::nullopt;
        });
        faulty.allow_anonymous_files();
        std::atomic<std::uint64_t> counter{0};
        auto hash = copy_file(dir / "a.jpg", dir / "dest/a.jpg", dir.path(), counter, faulty);
        EXPECT_EQ(static_cast<bool>(hash), c.copies);
        EXPECT_EQ(fs::exists(dir / "dest/a.jpg"), c.copies);
        EXPECT_EQ(faulty.count(Op::rename_noreplace, true), c.copies ? 1 : 0);
        EXPECT_EQ(faulty.count(Op::link_fd), 0);
        EXPECT_TRUE(leftovers(dir.path()).empty());
        if (c.copies) {
            EXPECT_EQ(testkit::read_file(dir / "dest/a.jpg"), "photo bytes");
        }
    }
}

// Once armed, reads of one path come back with their first byte flipped, as a failing drive would
// give them.
class FlippingFs : public platform::FsWrapper {
public:
    explicit FlippingFs(fs::path flipped) : platform::FsWrapper(platform::real_fs()), flipped_(std::move(flipped)) {}
    platform::FsResult<int> open(const platform::FsPath& path, int flags, mode_t mode) override {
        auto fd = target().open(path, flags, mode);
        if (fd && path == flipped_) flipped_fd_ = *fd;
        return fd;
    }
    platform::FsResult<int> open_at(int dir, const platform::FsPath& name, int flags, mode_t mode) override {
        auto fd = target().open_at(dir, name, flags, mode);
        std::error_code ec;
        const auto folder = fs::read_symlink("/proc/self/fd/" + std::to_string(dir), ec);
        if (fd && !ec && folder / name == flipped_) flipped_fd_ = *fd;
        return fd;
    }
    platform::FsResult<std::size_t> read(int fd, void* buf, std::size_t len) override {
        auto n = target().read(fd, buf, len);
        if (n && *n > 0 && armed && fd == flipped_fd_) static_cast<char*>(buf)[0] ^= 1;
        return n;
    }
    std::atomic<bool> armed{false};

private:
    fs::path flipped_;
    std::atomic<int> flipped_fd_{-1};
};

TEST(Copy, AReadBackMismatchRemovesOnlyACopyThatTookTheNameItself) {
    for (const bool there_before : {false, true}) {
        testkit::TempDir dir;
        const std::string bytes = pattern_bytes(MiB);
        testkit::write_file(dir / "src.jpg", bytes);
        const auto target = dir / "dest/a.jpg";
        if (there_before) testkit::write_file(target, bytes);
        FlippingFs flipping(target);
        std::atomic<std::uint64_t> counter{0};
        auto staged = copy::stage(dir / "src.jpg", target, dir.path(), counter, flipping);
        ASSERT_TRUE(staged) << staged.error().display();
        auto persisted = copy::persist_reporting(std::move(*staged));
        ASSERT_TRUE(persisted) << persisted.error().display();
        EXPECT_EQ(persisted->created, !there_before);
        EXPECT_EQ(persisted->hash, util::xxh3_128_hex(bytes));
        // The check reads the drive through the seam; a file that stood there before is not ours.
        flipping.armed = true;
        auto matches = copy::read_back_matches(target, *persisted, flipping);
        ASSERT_TRUE(matches) << matches.error().display();
        EXPECT_FALSE(*matches);
        EXPECT_EQ(fs::exists(target), there_before) << there_before;
        EXPECT_TRUE(leftovers(dir.path()).empty());
        // Read honestly, the same copy matches.
        if (there_before) {
            EXPECT_TRUE(*copy::read_back_matches(target, *persisted));
        }
    }
}

// Staged for a group flush: nothing is flushed until the caller says so, and the two steps of
// `persist` give the same file and the same folder flushes as `persist` itself.
TEST(Copy, StagedForLaterIsFlushedOnlyWhenAskedAndNamedInTwoSteps) {
    testkit::TempDir dir;
    testkit::write_file(dir / "a.jpg", "abc");
    const fs::path root = dir / "root";
    fs::create_directories(root);
    FaultyFs faulty;
    std::atomic<std::uint64_t> counter{0};
    auto staged = copy::stage(dir / "a.jpg", root / "Job/a.jpg", root, counter, faulty, {}, copy::Flush::later);
    ASSERT_TRUE(staged) << staged.error().display();
    EXPECT_EQ(faulty.count(Op::fsync), 0);
    ASSERT_TRUE(copy::flush_staged(*staged));
    EXPECT_EQ(faulty.count(Op::fsync), 1);
    auto named = copy::name_staged(*staged);
    ASSERT_TRUE(named) << named.error().display();
    EXPECT_TRUE(named->created);
    EXPECT_EQ(named->hash, util::xxh3_128_hex("abc"));
    EXPECT_EQ(faulty.count(Op::fsync), 1);  // naming alone flushes no folder
    ASSERT_TRUE(copy::flush_name(*staged, nullptr));
    std::vector<std::string> synced;
    for (const auto& c : faulty.calls())
        if (c.op == Op::fsync) synced.push_back(c.path);
    ASSERT_EQ(synced.size(), 3u);  // the data, then Job and the root
    EXPECT_EQ(synced.back(), root.string());
    EXPECT_EQ(testkit::read_file(root / "Job/a.jpg"), "abc");
    EXPECT_TRUE(leftovers(dir.path()).empty());

    // Named again over the same target: the equal file is accepted and the temporary file goes
    // with the staged copy.
    auto again = copy::stage(dir / "a.jpg", root / "Job/a.jpg", root, counter, faulty, {}, copy::Flush::later);
    ASSERT_TRUE(again);
    auto reused = copy::name_staged(*again);
    ASSERT_TRUE(reused) << reused.error().display();
    EXPECT_FALSE(reused->created);
    { copy::Staged gone = std::move(*again); }
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

// A witness flushes the whole volume through its handle; once a flush failed it stays failed
// without asking the drive again (the error was reported once and would not be seen twice).
TEST(FlushWitness, FlushesTheVolumeAndStaysFailedOnceAFlushFailed) {
    testkit::TempDir dir;
    int fail_next = 0;
    FaultyFs faulty([&](const FaultyFs::Call& c) -> std::optional<int> {
        if (c.op == Op::sync_fs && fail_next > 0) {
            --fail_next;
            return EIO;
        }
        return std::nullopt;
    });
    auto first = copy::FlushWitness::open(dir.path(), faulty);
    auto second = copy::FlushWitness::open(dir.path(), faulty);
    ASSERT_TRUE(first && second);
    EXPECT_LT(first->order(), second->order());
    ASSERT_TRUE(first->flush());
    EXPECT_EQ(faulty.count(Op::sync_fs), 1);
    fail_next = 1;
    auto failed = first->flush();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "Input/output error (os error 5)");
    EXPECT_FALSE(first->flush());
    EXPECT_EQ(faulty.count(Op::sync_fs), 2);
    EXPECT_TRUE(second->flush());  // another witness asks the drive itself
    EXPECT_EQ(faulty.count(Op::sync_fs), 3);

    EXPECT_EQ(copy::FlushWitness::open(dir / "missing", faulty), nullptr);
}

// A file on another volume is not covered by the witness: its copy flushes on its own.
TEST(FlushWitness, CoversOnlyFilesOnItsOwnVolume) {
    testkit::TempDir dir;
    const fs::path other = "/dev/shm";
    struct stat here {}, there {};
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat(other.c_str(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second volume at " << other;
    auto witness = copy::FlushWitness::open(dir.path(), platform::real_fs());
    ASSERT_TRUE(witness);
    const int mine = ::open((dir / "a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int theirs = ::open(other.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(mine, 0);
    if (theirs < 0) {
        ::close(mine);
        GTEST_SKIP() << "no unnamed files at " << other;
    }
    EXPECT_TRUE(witness->covers(mine));
    EXPECT_FALSE(witness->covers(theirs));
    ::close(mine);
    ::close(theirs);
}

// A destination root, job folder or any folder below it that is a symbolic link is refused before
// a byte is written, and nothing lands where the link leads.
TEST(CopyLinks, AFolderThatIsALinkIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        const char* link;    // below the test folder, a link to "outside"
        const char* root;    // the destination root
        const char* target;  // the copy's target
    } cases[] = {
        {"destination root", "backup", "backup", "backup/Wedding/Card 1/a.jpg"},
        {"job folder", "backup/Wedding", "backup", "backup/Wedding/Card 1/a.jpg"},
        {"card folder", "backup/Wedding/Card 1", "backup", "backup/Wedding/Card 1/a.jpg"},
        {"folder below the card", "backup/Wedding/Card 1/Selects", "backup", "backup/Wedding/Card 1/Selects/a.jpg"},
    };
    for (bool anonymous : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (anonymous ? ", files without a name" : ", temporary names"));
            testkit::TempDir dir;
            testkit::write_file(dir / "card/a.jpg", "photo");
            fs::create_directories(dir / "outside");
            fs::create_directories((dir / c.link).parent_path());
            fs::create_directory_symlink(fs::relative(dir / "outside", (dir / c.link).parent_path()), dir / c.link);
            FaultyFs faulty;
            if (anonymous) faulty.allow_anonymous_files();
            std::atomic<std::uint64_t> counter{0};
            auto hash = copy_file(dir / "card/a.jpg", dir / c.target, dir / c.root, counter, faulty);
            ASSERT_FALSE(hash);
            EXPECT_EQ(hash.error().display(), (dir / c.link).string() + " is a link; VuskVedeve won't copy through it");
            EXPECT_EQ(entries_below(dir / "outside"), std::vector<std::string>{});
            EXPECT_EQ(counter.load(), 0u);
            EXPECT_EQ(faulty.count(Op::read), 0);
        }
    }
}

// A link planted once the copy has begun (the job folder moved away and a link put in its place)
// can't take the copy off the drive: the copy is named in the folder it was staged in, and the
// read-back, which opens the target afresh from the root, finds that it is not where the user
// asked and refuses it.
TEST(CopyLinks, ALinkPlantedAfterStagingCannotRedirectTheCopy) {
    for (bool anonymous : {true, false}) {
        SCOPED_TRACE(anonymous ? "files without a name" : "temporary names");
        testkit::TempDir dir;
        testkit::write_file(dir / "card/a.jpg", "photo");
        fs::create_directories(dir / "outside");
        const fs::path root = dir / "backup";
        const fs::path target = root / "Wedding/Card 1/a.jpg";
        fs::create_directories(root);
        FaultyFs faulty;
        if (anonymous) faulty.allow_anonymous_files();
        std::atomic<std::uint64_t> counter{0};
        auto staged = copy::stage(dir / "card/a.jpg", target, root, counter, faulty);
        ASSERT_TRUE(staged) << staged.error().display();

        fs::rename(root / "Wedding", root / "Wedding.moved");
        fs::create_directory_symlink("../outside", root / "Wedding");

        auto persisted = copy::persist_reporting(std::move(*staged));
        ASSERT_TRUE(persisted) << persisted.error().display();
        EXPECT_EQ(testkit::read_file(root / "Wedding.moved/Card 1/a.jpg"), "photo");
        auto matches = copy::read_back_matches(target, *persisted, faulty);
        ASSERT_FALSE(matches);
        EXPECT_EQ(matches.error().display(), (root / "Wedding").string() + " is a link; VuskVedeve won't copy through it");
        EXPECT_EQ(entries_below(dir / "outside"), std::vector<std::string>{});
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
}

// The file named at the target itself replaced by a link after the copy: the read-back refuses it
// rather than reading whatever it leads to.
TEST(CopyLinks, ATargetReplacedByALinkIsNotReadBackAsTheCopy) {
    testkit::TempDir dir;
    testkit::write_file(dir / "card/a.jpg", "photo");
    testkit::write_file(dir / "outside/a.jpg", "photo");
    const fs::path root = dir / "backup";
    const fs::path target = root / "Wedding/a.jpg";
    fs::create_directories(root);
    std::atomic<std::uint64_t> counter{0};
    auto staged = copy::stage(dir / "card/a.jpg", target, root, counter);
    ASSERT_TRUE(staged) << staged.error().display();
    auto persisted = copy::persist_reporting(std::move(*staged));
    ASSERT_TRUE(persisted) << persisted.error().display();
    fs::remove(target);
    fs::create_symlink(dir / "outside/a.jpg", target);
    auto matches = copy::read_back_matches(target, *persisted);
    ASSERT_FALSE(matches);
    EXPECT_EQ(matches.error().display(), target.string() + " is a link; VuskVedeve won't copy through it");
    EXPECT_EQ(testkit::read_file(dir / "outside/a.jpg"), "photo");
}

// A source file that became a link after the card was listed is not followed.
TEST(CopyLinks, ASourceFileThatIsALinkIsNotCopied) {
    testkit::TempDir dir;
    testkit::write_file(dir / "elsewhere/secret.jpg", "not on the card");
    fs::create_directories(dir / "card");
    fs::create_symlink(dir / "elsewhere/secret.jpg", dir / "card/a.jpg");
    std::atomic<std::uint64_t> counter{0};
    auto hash = copy_file(dir / "card/a.jpg", dir / "backup/a.jpg", dir.path(), counter);
    ASSERT_FALSE(hash);
    EXPECT_EQ(hash.error().display(), (dir / "card/a.jpg").string() + " is a link; VuskVedeve won't copy through it");
    EXPECT_FALSE(fs::exists(dir / "backup/a.jpg"));
}
