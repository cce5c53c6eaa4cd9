// A job run again after it ended early: a stop between files, or a process that died after a
// copy got its name but before it was recorded. Verified copies are not made again; every copy
// not verified is.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "copy/copy.hpp"
#include "pipeline/job_fixture.hpp"
#include "pipeline/runner.hpp"

namespace vedeve::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::JobFixture;

ino_t inode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(Resume, ASecondRunCopiesOnlyWhatWasNotVerifiedAndKeepsTheVerifiedFiles) {
    JobFixture f(2);
    constexpr int kFiles = 12;
    for (int i = 0; i < kFiles; ++i) f.add("IMG_" + std::to_string(i) + ".JPG", std::string(100 + i, 'a' + i));
    f.create();
    const std::size_t last = kFiles - 1;
    const std::string last_rel = f.files[last].rel_path;

    // The first run stops at its first source read: the copies already in flight finish (at most
    // four on each drive, the first files), the rest stay pending.
    auto first = f.control();
    f.fs.on_open = [&](const fs::path& p, int) -> std::optional<int> {
        if (p.parent_path() == f.source) first->stop();
        return std::nullopt;
    };
    ASSERT_TRUE(run_job(f.env(), first, f.job.id));
    ASSERT_EQ(f.status(), "stopped");
    f.fs.on_open = nullptr;

    // A copy that reached its name on the second drive before the process died unrecorded.
    ASSERT_EQ(f.copy_status(last, 1), "pending");
    testkit::write_file(f.target(1, last_rel), std::string(100 + last, static_cast<char>('a' + last)));

    std::map<std::string, ino_t> verified_before;
    std::uint64_t left[2] = {0, 0};
    for (std::size_t d = 0; d < 2; ++d)
        for (std::size_t i = 0; i < kFiles; ++i) {
            const auto& rel = f.files[i].rel_path;
            if (f.copy_status(static_cast<std::int64_t>(i), static_cast<std::int64_t>(d)) == "verified")
                verified_before[f.target(d, rel).string()] = inode_of(f.target(d, rel));
            else if (!(d == 1 && i == last))
                left[d] += f.files[i].size;
        }
    ASSERT_FALSE(verified_before.empty());

    auto second = f.control();
    ASSERT_TRUE(run_job(f.env(), second, f.job.id));
    EXPECT_EQ(f.status(), "complete");
    EXPECT_EQ(f.count_copies("verified"), 2 * kFiles);
    for (const auto& [path, inode] : verified_before) EXPECT_EQ(inode_of(path), inode) << path;
    // Staged again and found identical at its name: counted once more, then accepted.
    EXPECT_EQ(second->copied(0).load(), left[0]);
    EXPECT_EQ(second->copied(1).load(), left[1] + 100 + last);
    for (const auto& file : f.files)
        for (std::size_t d = 0; d < 2; ++d)
            EXPECT_EQ(copy::hash_file(f.target(d, file.rel_path)).value(), copy::hash_file(f.source / file.rel_path).value());
}

}  // namespace
}  // namespace vedeve::pipeline
