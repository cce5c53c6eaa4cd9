// A backup drive unplugged in the middle of a job: its mount folder stays behind as a bare folder
// on the system disk, and nothing may be written there. Each job runs in a private mount namespace
// (a child process of this test binary) on a small tmpfs that the test unmounts mid-job.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "pipeline/job_fixture.hpp"
#include "pipeline/runner.hpp"
#include "support/child_test.hpp"
#include "support/testkit.hpp"

namespace vedeve::pipeline {
namespace {

namespace fs = std::filesystem;

CHILD_TEST(Unplug, TheUnpluggedDestinationFailsItsRemainingFilesAndTheOtherCompletes, MountNamespace) {
    testing::JobFixture f(0);
    const auto volumes = f.dir / "vols";
    const auto drive = volumes / "DRIVE";
    fs::create_directories(drive);
    ASSERT_EQ(::mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=8m"), 0) << std::strerror(errno);
    fs::create_directories(drive / "Backups");
    f.destinations = {(drive / "Backups").string(), (f.dir / "plain").string()};
    fs::create_directories(f.destinations[1]);
    constexpr int kFiles = 16;
    for (int i = 0; i < kFiles; ++i) f.add("IMG_" + std::to_string(i) + ".JPG", "photo " + std::to_string(i));
    f.create();

    std::atomic<bool> unplugged{false};
    std::atomic<int> ended_by_then{0};  // copies on the drive that had ended just after it went
    f.fs.on_open = [&](const fs::path&, int) -> std::optional<int> {
        if (!unplugged && f.copy_status(1, 0) == "verified" && !unplugged.exchange(true)) {
            ::umount2(drive.c_str(), MNT_DETACH);
            for (int i = 0; i < kFiles; ++i) ended_by_then += f.copy_status(i, 0) != "pending";
        }
        return std::nullopt;
    };
    auto env = f.env();
    env->volume_roots = {volumes};
    ASSERT_TRUE(run_job(env, f.control(), f.job.id));
    ASSERT_TRUE(unplugged);

    // Up to four files were in flight on the drive when it went: they end either way. Every file
    // started later fails with the sentence and nothing reaches the bare folder.
    const std::string sentence = "The backup destination " + f.destinations[0] + " is not available";
    int with_sentence = 0;
    for (int i = 0; i < kFiles; ++i) {
        const auto status = f.copy_status(i, 0);
        EXPECT_TRUE(status == "verified" || status == "failed") << i << ": " << status;
        auto err = f.store->lock()->query_value<std::optional<std::string>>(
            "SELECT error FROM copies WHERE file_id = ?1 AND dest_idx = 0", i);
        if (err && *err == sentence) ++with_sentence;
    }
    EXPECT_EQ(f.copy_status(1, 0), "verified");
    EXPECT_GE(with_sentence, kFiles - ended_by_then.load() - 4);
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(f.copy_status(i, 1), "verified");
    EXPECT_TRUE(fs::is_empty(drive)) << "written onto the system disk";
    EXPECT_EQ(f.status(), "attention");
}

// The drive itself chosen as the destination: its root is the mount folder, which stays behind as
// a bare folder. Unplugged after a file's destination check but before that file's folders are
// made, the copy must not land on the system disk and be reported as a backup.
CHILD_TEST(Unplug, ADriveUnpluggedJustAfterAFilesCheckGetsNothingOnTheSystemDisk, MountNamespace) {
    testing::JobFixture f(0);
    const auto volumes = f.dir / "vols";
    const auto drive = volumes / "DRIVE";
    fs::create_directories(drive);
    ASSERT_EQ(::mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=8m"), 0) << std::strerror(errno);
    f.destinations = {drive.string()};
    for (int i = 0; i < 3; ++i) f.add("IMG_" + std::to_string(i) + ".JPG", "photo " + std::to_string(i));
    f.create();

    // The copy engine opens its target folder from the root right after the destination check.
    // The drive goes at the first such opening below the root; the other files may be in flight
    // beside it.
    std::atomic<bool> unplugged{false};
    f.fs.on_open = [&](const fs::path& p, int) -> std::optional<int> {
        if (p == drive / "Shoot" && !unplugged.exchange(true)) ::umount2(drive.c_str(), MNT_DETACH);
        return std::nullopt;
    };
    auto env = f.env();
    env->volume_roots = {volumes};
    ASSERT_TRUE(run_job(env, f.control(), f.job.id));
    ASSERT_TRUE(unplugged);

    // A copy that made its folder on the bare mount folder, or wrote into one another copy made,
    // is dropped at the check after staging; one whose folder vanished under it fails on its own.
    const std::string sentence = "The backup destination " + f.destinations[0] + " is not available";
    int with_sentence = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.copy_status(i, 0), "failed") << i;
        auto err = f.store->lock()->query_value<std::string>(
            "SELECT error FROM copies WHERE file_id = ?1 AND dest_idx = 0", i);
        if (err && *err == sentence) ++with_sentence;
    }
    EXPECT_GE(with_sentence, 1);
    EXPECT_TRUE(fs::is_empty(drive)) << "written onto the system disk";
    EXPECT_EQ(f.status(), "attention");
}

}  // namespace
}  // namespace vedeve::pipeline
