// drive_info over real folders and a fixture mount table.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "fakes/volume_fixture.hpp"
#include "scan/drive_info.hpp"
#include "support/testkit.hpp"

namespace vedeve::scan {
namespace {

namespace fs = std::filesystem;

// The roots list holds `volumes` alone, and the answer follows from where a path lies relative to
// it. `volumes/CARD/DCIM` takes the first folder below the root, so label CARD and volume
// `volumes/CARD`; the root itself and `home/Pictures` have no such folder and fall back to "local"
// with volume "/".
TEST(DriveInfo, NamesTheVolumeFromThePathsPlaceBelowTheRoots) {
    testkit::TempDir tmp;
    const auto root = tmp / "volumes";
    fs::create_directories(root / "CARD" / "DCIM");
    fs::create_directories(tmp / "home" / "Pictures");
    testkit::VolumeFixture f(tmp / "fixture");
    platform::Volumes volumes(f.mountinfo(), f.sysfs());
    const std::vector<fs::path> roots = {root};

    struct Case {
        fs::path path;
        const char* label;  // null: none
        const char* kind;
        fs::path volume;
        bool reads_mounts;
    } cases[] = {
        {root / "CARD" / "DCIM", "CARD", "removable", root / "CARD", true},
        {tmp / "home" / "Pictures", nullptr, "local", "/", false},
        {root, nullptr, "local", "/", false},
    };
    for (const auto& c : cases) {
        const auto reads = volumes.mount_reads();
        auto info = drive_info(c.path.string(), roots, volumes);
        ASSERT_TRUE(info) << c.path << ": " << info.error().display();
        // A null label must become nullopt here, since building a std::string from a null pointer
        // is undefined.
        EXPECT_EQ(info->label, c.label ? std::optional<std::string>(c.label) : std::nullopt) << c.path;
        EXPECT_EQ(info->kind, c.kind) << c.path;
        EXPECT_EQ(info->volume, c.volume.string()) << c.path;
        EXPECT_FALSE(info->ejectable) << c.path;  // a plain folder is no mount point
        // The count is a running total, so the difference is what this call cost: one read of the
        // mount table for the path below a root, none for the two local ones.
        EXPECT_EQ(volumes.mount_reads() - reads, c.reads_mounts ? 1u : 0u) << c.path;
    }

    // A missing path answers the statvfs error, after the ejectable test has run.
    const auto reads = volumes.mount_reads();
    // GONE does not exist, yet its place below the root is enough to cause the mount read, hence
    // `reads + 1` along with the error.
    auto missing = drive_info((root / "GONE" / "DCIM").string(), roots, volumes);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
    EXPECT_EQ(volumes.mount_reads(), reads + 1);
}

// The card is set up at `volumes/CARD` while the path asked about is one folder deeper, so
// `ejectable` has to come from the volume and not from the path itself.
TEST(DriveInfo, SpaceIsWhatStatReportsAndTheKeysKeepTheirOrder) {
    testkit::TempDir tmp;
    const auto root = tmp / "volumes";
    fs::create_directories(root / "CARD" / "DCIM");
    testkit::VolumeFixture f(tmp / "fixture");
    testkit::usb_card(f, root / "CARD");
    platform::Volumes volumes(f.mountinfo(), f.sysfs());

    const auto path = (root / "CARD" / "DCIM").string();
    struct Space {
        std::uint64_t free = 0, total = 0;
    };
    // Here %a is the blocks free to ordinary users, %S the fundamental block size and %b the total
    // blocks, so 1000 available blocks of 4096 give 4096000 free bytes. The path sits in single
    // quotes and must not contain one.
    auto stat = [&] {
        std::istringstream fields(testkit::run_capture("stat -f -c '%a %S %b' '" + path + "'"));
        std::uint64_t available = 0, fragment = 0, blocks = 0;
        fields >> available >> fragment >> blocks;
        return Space{available * fragment, blocks * fragment};
    };
    // Other programs write to the same file system meanwhile: the free space read must lie between
    // what stat saw just before and just after.
    bool matched = false;
    // Free space can move either way between the two stats, so min and max bound it: 500 before
    // and 480 after accept 480 to 500. A swing inside that window can still miss, which is why up
    // to 20 rounds are tried.
    for (int attempt = 0; attempt < 20 && !matched; ++attempt) {
        const auto before = stat();
        auto info = drive_info(path, {root}, volumes);
        const auto after = stat();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->total, before.total);
        matched = info->free >= std::min(before.free, after.free) && info->free <= std::max(before.free, after.free);
    }
    EXPECT_TRUE(matched);
    auto info = drive_info(path, {root}, volumes);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->ejectable);

    auto json = to_json(*info);
    std::vector<std::string> keys;
    // Walking the object yields its keys in stored order, so a sorted map, which would put
    // "ejectable" first, fails the comparison.
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"free", "total", "label", "kind", "volume", "ejectable"}));
    EXPECT_EQ(json["label"], "CARD");
    EXPECT_EQ(json["volume"], (root / "CARD").string());
    EXPECT_EQ(to_json(DriveInfo{})["label"], nullptr);
}

}  // namespace
}  // namespace vedeve::scan
