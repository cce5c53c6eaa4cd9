// A job whose second backup drive fills up part way: what is stored, what stays on the drive, and
// whether the job claims a finished backup.
#include <gtest/gtest.h>

#include "fakes/faulty_fs.hpp"
#include "pipeline/job_fixture.hpp"
#include "pipeline/runner.hpp"

namespace vedeve::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::JobFixture;
using Op = testkit::FaultyFs::Op;

std::vector<fs::path> leftovers(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().starts_with(".vusk-")) out.push_back(e.path());
    return out;
}

TEST(FullDrive, FilesThatNoLongerFitFailWithTheSystemTextAndTheJobNeedsAttention) {
    JobFixture f(2);
    f.add("A.JPG", std::string(1000, 'a'));
    f.add("B.JPG", std::string(1000, 'b'));
    f.add("C.JPG", std::string(1000, 'c'));
    f.create();
    const std::string full_drive = f.destinations[1];
    // The drive takes one file (the first write; copies run side by side, so any of the three) and
    // then has no room left.
    std::atomic<bool> full{true};
    std::atomic<int> writes{0};
    testkit::FaultyFs faulty([&](const testkit::FaultyFs::Call& call) -> std::optional<int> {
        if (call.op != Op::write || !call.path.starts_with(full_drive)) return std::nullopt;
        if (full && ++writes > 1) return ENOSPC;
        return std::nullopt;
    });
    auto env = f.env();
    env->fs = &faulty;
    auto control = f.control();
    ASSERT_TRUE(run_job(env, control, f.job.id));

    EXPECT_EQ(f.status(), "attention");
    for (int file = 0; file < 3; ++file) EXPECT_EQ(f.copy_status(file, 0), "verified");
    for (int file = 0; file < 3; ++file) {
        if (f.copy_status(file, 1) == "verified") continue;
        EXPECT_EQ(f.copy_status(file, 1), "failed");
        auto err = f.store->lock()->query_value<std::string>(
            "SELECT error FROM copies WHERE file_id = ?1 AND dest_idx = 1", file);
        EXPECT_EQ(err ? *err : err.error().display(), "No space left on device (os error 28)");
        EXPECT_FALSE(fs::exists(f.target(1, f.files[file].rel_path)));
    }
    EXPECT_TRUE(leftovers(full_drive).empty());
    auto progress = f.store->destination_progress(f.job.id);
    ASSERT_TRUE(progress);
    EXPECT_EQ((*progress)[1].verified, 1);
    EXPECT_EQ((*progress)[1].failed, 2);

    // Room made on the drive: a retry copies what failed and only that.
    full = false;
    ASSERT_TRUE(f.store->reset_failed(f.job.id));
    auto again = f.control();
    ASSERT_TRUE(run_job(env, again, f.job.id));
    EXPECT_EQ(f.status(), "complete");
    EXPECT_EQ(f.count_copies("verified"), 6);
    EXPECT_EQ(again->copied(0).load(), 0u);
    EXPECT_EQ(again->copied(1).load(), 2000u);
}

}  // namespace
}  // namespace vedeve::pipeline
