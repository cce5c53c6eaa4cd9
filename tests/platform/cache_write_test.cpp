// Safe writes of cache files: the final name holds the old file or the whole new one, never a part,
// and a failure at any step leaves no temporary file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "fakes/faulty_fs.hpp"
#include "platform/cache_write.hpp"
#include "support/testkit.hpp"

namespace vedeve::platform {
namespace {

namespace fs = std::filesystem;
using testkit::FaultyFs;
using Op = FaultyFs::Op;

// Copies the characters as raw bytes, with no terminator added.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Sorted because a directory iterator gives no fixed order. Hidden names are listed too, so a
// leftover temporary file would show up.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CacheWrite, ReplacesTheFileWholeAndLeavesNothingElse) {
    testkit::TempDir dir;
    const fs::path path = dir / "7.jpg";
    ASSERT_TRUE(write_file_safely(real_fs(), path, bytes_of("first")));
    EXPECT_EQ(testkit::read_file(path), "first");
    // 3 MiB plus 17 bytes, so the size is no multiple of 1 MiB and replaces a file of five bytes.
    const std::string big(3 * 1024 * 1024 + 17, 'x');
    ASSERT_TRUE(write_file_safely(real_fs(), path, bytes_of(big)));
    EXPECT_EQ(testkit::read_file(path), big);
    // Empty content is still a write: the file stays and becomes zero bytes long.
    ASSERT_TRUE(write_file_safely(real_fs(), path, {}));
    EXPECT_EQ(testkit::read_file(path), "");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"7.jpg"});
}

TEST(CacheWrite, WritesAreFlushedBeforeTheRename) {
    testkit::TempDir dir;
    FaultyFs faulty;
    ASSERT_TRUE(write_file_safely(faulty, dir / "a.jpg", bytes_of("abc")));
    std::vector<Op> ops;
    for (const auto& call : faulty.calls()) ops.push_back(call.op);
    // The order matters. Without the flush before the rename, a power cut could leave the final
    // name on data that never reached the disk. The close also comes first, because it can report
    // a write error while the old file is still in place. The list is exact, so a successful write
    // ends with the rename.
    EXPECT_EQ(ops, (std::vector<Op>{Op::open, Op::write, Op::fsync, Op::close, Op::rename}));
    const auto calls = faulty.calls();
    // The temporary file is hidden and sits beside the final name.
    EXPECT_EQ(fs::path(calls[0].path).parent_path(), dir.path());
    EXPECT_TRUE(fs::path(calls[0].path).filename().string().starts_with(".a.jpg."));
}

// Each case fails one step of the sequence open, write, fsync, close, rename, and expects the same
// outcome: the system's error text, the old content under the final name and no second file in the
// folder.
TEST(CacheWrite, AFailureAtAnyStepKeepsTheOldFileAndRemovesTheTemporaryOne) {
    struct Case {
        const char* name;
        Op op;
        int nth;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"the temporary file can't be made", Op::open, 1, EACCES, "Permission denied (os error 13)"},
        {"the disk fills at the first write", Op::write, 1, ENOSPC, "No space left on device (os error 28)"},
        {"the disk fills halfway", Op::write, 2, ENOSPC, "No space left on device (os error 28)"},
        {"the flush fails", Op::fsync, 1, EIO, "Input/output error (os error 5)"},
        {"the close reports a lost write-back", Op::close, 1, EIO, "Input/output error (os error 5)"},
        {"the rename fails", Op::rename, 1, EROFS, "Read-only file system (os error 30)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        testkit::write_file(dir / "7.jpg", "old preview");
        // An error code makes the matching call fail with it, and `nullopt` lets the call through.
        // `nth` counts from 1 among calls of the same kind, so the second write can fail after the
        // first has succeeded.
        FaultyFs faulty([&](const FaultyFs::Call& call) -> std::optional<int> {
            if (call.op == c.op && call.nth == c.nth) return c.code;
            return std::nullopt;
        });
        // Writes of at most 1 MiB each, so a 3 MiB file takes several.
        struct Chunked : FsWrapper {
            using FsWrapper::FsWrapper;
            // A short write is legal, so the caller has to go on from the returned count. As this
            // layer sits in front of `faulty`, the 3 MiB file arrives there as writes of 1 MiB: in
            // the "halfway" case the first lands and the second gets ENOSPC.
            FsResult<std::size_t> write(int fd, const void* buf, std::size_t len) override {
                return FsWrapper::write(fd, buf, std::min<std::size_t>(len, 1024 * 1024));
            }
        } chunked(faulty);
        auto written = write_file_safely(chunked, dir / "7.jpg", bytes_of(std::string(3 * 1024 * 1024, 'n')));
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().display(), c.text);
        EXPECT_EQ(testkit::read_file(dir / "7.jpg"), "old preview");
        // In the rename case the temporary file is already complete and closed, and it still has
        // to go.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"7.jpg"});
    }
}

TEST(CacheWrite, AFolderAtTheFinalNameIsTheSystemsError) {
    testkit::TempDir dir;
    fs::create_directories(dir / "7.jpg");
    // Linux refuses to rename a file onto a directory with EISDIR, which is error 21. The folder
    // must survive and the temporary file must not.
    auto written = write_file_safely(real_fs(), dir / "7.jpg", bytes_of("abc"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(dir / "7.jpg"));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"7.jpg"});
}

TEST(CacheWrite, FoldersAreMadeWithTheirAncestors) {
    testkit::TempDir dir;
    ASSERT_TRUE(create_folders(real_fs(), dir / "cache/previews/job"));
    EXPECT_TRUE(fs::is_directory(dir / "cache/previews/job"));
    // Folders that already exist count as success, and a trailing slash names the same folder.
    EXPECT_TRUE(create_folders(real_fs(), dir / "cache/previews/job"));
    EXPECT_TRUE(create_folders(real_fs(), dir / "cache/previews/job/"));

    testkit::write_file(dir / "file", "x");
    // A file in the middle of the path gives ENOTDIR (20), while a file at its end gives EEXIST
    // (17). The second must not pass as "already there", since only an existing folder does.
    auto blocked = create_folders(real_fs(), dir / "file/previews");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().display(), "Not a directory (os error 20)");
    auto taken = create_folders(real_fs(), dir / "file");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().display(), "File exists (os error 17)");

    // Folders are made from the top down: the first `mkdir` makes `a`, the second, for `a/b`, is
    // refused, and `c` is not reached.
    FaultyFs faulty([](const FaultyFs::Call& call) -> std::optional<int> {
        if (call.op == Op::mkdir && call.nth == 2) return EACCES;
        return std::nullopt;
    });
    auto denied = create_folders(faulty, dir / "a/b/c");
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().display(), "Permission denied (os error 13)");
    // What was made before the failure stays; there is no rollback.
    EXPECT_TRUE(fs::is_directory(dir / "a"));
    EXPECT_FALSE(fs::exists(dir / "a/b"));
}

}  // namespace
}  // namespace vedeve::platform
