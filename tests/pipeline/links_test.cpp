// Symbolic links on a backup drive during a job run: a job folder that is a link, and one planted
// while the copies are under way, never take a copy off the drive, and the job is never
// "complete" when a file wasn't copied where the user asked.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/job_fixture.hpp"
#include "pipeline/runner.hpp"

namespace vedeve::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::JobFixture;

std::vector<std::string> entries_below(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
    return out;
}

std::string copy_error(const JobFixture& f, std::int64_t file, std::int64_t dest) {
    auto err = f.store->lock()->query_value<std::optional<std::string>>(
        "SELECT error FROM copies WHERE file_id = ?1 AND dest_idx = ?2", file, dest);
    return err && *err ? **err : "";
}

std::string refusal(const fs::path& link) { return link.string() + " is a link; VuskVedeve won't copy through it"; }

TEST(JobLinks, AJobFolderThatIsALinkFailsItsCopiesThereAndTheJobNeedsAttention) {
    JobFixture f(2);
    for (int i = 0; i < 3; ++i) f.add("IMG_" + std::to_string(i) + ".JPG", "photo " + std::to_string(i));
    f.create();
    const fs::path outside = f.dir / "outside";
    fs::create_directories(outside);
    const fs::path link = fs::path(f.destinations[0]) / "Shoot";
    fs::create_directory_symlink("../outside", link);

    ASSERT_TRUE(run_job(f.env(), f.control(), f.job.id));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.copy_status(i, 0), "failed") << i;
        EXPECT_EQ(copy_error(f, i, 0), refusal(link)) << i;
        EXPECT_EQ(f.copy_status(i, 1), "verified") << i;
    }
    EXPECT_EQ(entries_below(outside), std::vector<std::string>{});
    EXPECT_EQ(f.status(), "attention");
}

// The job folder is moved away and a link to another folder put in its place just as the first
// copy on that drive is read back. That copy was where the user asked; the copies still being
// made hold the folder and finish in it, but none of them is where the user asked any more, and
// no later copy goes through the link.
TEST(JobLinks, ALinkPlantedMidJobCannotRedirectTheCopies) {
    JobFixture f(2);
    constexpr int kFiles = 8;
    for (int i = 0; i < kFiles; ++i) f.add("IMG_" + std::to_string(i) + ".JPG", "photo " + std::to_string(i));
    f.create();
    const fs::path drive = f.destinations[0];
    const fs::path outside = f.dir / "outside";
    fs::create_directories(outside);
    std::atomic<bool> planted{false};
    f.fs.on_open = [&](const fs::path& p, int) -> std::optional<int> {
        const bool read_back = p.parent_path() == drive / "Shoot" && p.filename().string().starts_with("IMG_");
        if (read_back && !planted.exchange(true)) {
            fs::rename(drive / "Shoot", drive / "Shoot.moved");
            fs::create_directory_symlink("../outside", drive / "Shoot");
        }
        return std::nullopt;
    };

    ASSERT_TRUE(run_job(f.env(), f.control(), f.job.id));
    ASSERT_TRUE(planted);
    int verified = 0;
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.copy_status(i, 1), "verified");
        if (f.copy_status(i, 0) == "verified") {
            ++verified;
            continue;
        }
        EXPECT_EQ(f.copy_status(i, 0), "failed");
        EXPECT_EQ(copy_error(f, i, 0), refusal(drive / "Shoot"));
    }
    EXPECT_EQ(verified, 1);
    EXPECT_EQ(entries_below(outside), std::vector<std::string>{});
    EXPECT_EQ(f.status(), "attention");
}

}  // namespace
}  // namespace vedeve::pipeline
