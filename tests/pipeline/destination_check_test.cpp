/*
 * Checks when a recorded backup destination counts as available. Each test records a root together
 * with the folders that hold volumes, and compares the text of a later check() with the expected
 * one. The state at recording matters as well as the present one: a root missing then stays
 * unavailable even once its folder exists.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "pipeline/destination_check.hpp"
#include "support/testkit.hpp"

namespace vedeve::pipeline {
namespace {

namespace fs = std::filesystem;

std::string check(const DestinationCheck& c) {
    auto r = c.check();
    return r ? "ok" : r.error().display();
}

TEST(DestinationCheck, APlainFolderOutsideVolumeRootsOnlyNeedsToStayThere) {
    testkit::TempDir dir;
    fs::create_directories(dir / "Backups");
    auto c = DestinationCheck::record((dir / "Backups").string(), {dir / "vols"}, platform::real_fs());
    EXPECT_EQ(check(c), "ok");
    fs::remove(dir / "Backups");
    EXPECT_EQ(check(c), "The backup destination " + (dir / "Backups").string() + " is not available");
}

TEST(DestinationCheck, AVolumeFolderThatIsNoMountPointIsNotAvailable) {
    testkit::TempDir dir;
    fs::create_directories(dir / "vols" / "DRIVE" / "Backups");  // a mount folder left behind
    const auto root = (dir / "vols" / "DRIVE" / "Backups").string();
    // DRIVE is an ordinary directory below the volume folder, so the root exists and is still
    // refused; otherwise copies could land on the disk that holds the mount folder.
    auto c = DestinationCheck::record(root, {dir / "vols"}, platform::real_fs());
    EXPECT_EQ(check(c), "The backup destination " + root + " is not available");
}

TEST(DestinationCheck, MissingAndRelativeRootsAreNeverAvailable) {
    testkit::TempDir dir;
    auto missing = DestinationCheck::record((dir / "gone").string(), {}, platform::real_fs());
    fs::create_directories(dir / "gone");  // appearing later is not the volume recorded at the start
    EXPECT_EQ(check(missing), "The backup destination " + (dir / "gone").string() + " is not available");
    auto relative = DestinationCheck::record("cloud:nowhere?folder=x", {}, platform::real_fs());
    EXPECT_EQ(check(relative), "The backup destination cloud:nowhere?folder=x is not available");
}

}  // namespace
}  // namespace vedeve::pipeline
