// The volume layer over fixture mount tables and sysfs trees, and over the kernel's own table.
#include <gtest/gtest.h>

#include <unistd.h>

#include "fakes/volume_fixture.hpp"
#include "platform/volumes.hpp"
#include "support/testkit.hpp"

namespace vedeve::platform {
namespace {

namespace fs = std::filesystem;

TEST(VolumeFolder, IsTheFirstFolderStrictlyBelowARootComparedByWholeNames) {
    // The second root ends in a slash on purpose: both spellings of a root must match the same
    // paths.
    const std::vector<fs::path> roots = {"/media/kim", "/run/media/kim/"};
    struct Case {
        const char* path;
        std::optional<fs::path> folder;
    } cases[] = {
        {"/media/kim/CARD", fs::path("/media/kim/CARD")},
        {"/media/kim/CARD/DCIM/100CANON", fs::path("/media/kim/CARD")},
        {"/media/kim//CARD/", fs::path("/media/kim/CARD")},
        {"/run/media/kim/EOS DIGITAL/DCIM", fs::path("/run/media/kim/EOS DIGITAL")},
        {"/media/kim", std::nullopt},                      // a root itself
        {"/media/kim/", std::nullopt},
        {"/media/kimberly/CARD", std::nullopt},            // whole names only
        {"/media/kim/CARD/../OTHER", fs::path("/media/kim/OTHER")},
        {"/media/kim/..", std::nullopt},
        {"/home/kim/Pictures", std::nullopt},
        {"media/kim/CARD", std::nullopt},                  // relative
        {"", std::nullopt},
    };
    // Paths are compared after `.` and `..` are resolved and double slashes merged. So
    // `/media/kim/CARD/../OTHER` gives `OTHER`, while `/media/kim/..` is `/media`, which lies
    // above the root and gives nothing.
    for (const auto& c : cases) EXPECT_EQ(volume_folder(c.path, roots), c.folder) << c.path;
    EXPECT_EQ(volume_folder("/media/kim/CARD", {}), std::nullopt);
}

TEST(Mountinfo, ParsesDevicesAndUnescapesMountPoints) {
    const auto table = parse_mountinfo(
        "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
        "40 25 8:33 / /media/kim/EOS\\040DIGITAL rw shared:5 master:2 - exfat /dev/sdc1 rw\n"
        "41 25 0:50 / /run/a\\011b\\012c\\134d rw - tmpfs tmp\\040fs rw\n"
        "broken line\n"
        "42 25 x:1 / /bad rw - ext4 /dev/x rw\n"
        "43 25 8:1 / /no-type rw\n"
        "\n"
        "44 25 259:3 / /home rw - btrfs /dev/nvme0n1p3 rw");
    // Eight lines give four entries. Skipped are the broken line, the one whose major number is
    // `x`, the one without the `-` separator and the blank one. A bad line does not end the parse,
    // and the last line needs no newline.
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[0].major, 98u);
    EXPECT_EQ(table[0].mount_point, "/mnt/parent");
    // The number of tags before the `-` varies: one here, two in the next line, none in the third.
    // The type and source are therefore found from the separator and not by a fixed column.
    EXPECT_EQ(table[0].fs_type, "ext3");
    EXPECT_EQ(table[1].mount_point, "/media/kim/EOS DIGITAL");
    EXPECT_EQ(table[1].minor, 33u);
    EXPECT_EQ(table[1].source, "/dev/sdc1");
    // The escapes are three octal digits: `\011` is a tab, `\012` a newline, and `\134` is 64 + 24
    // + 4 = 92, a backslash. The source field is unescaped in the same way.
    EXPECT_EQ(table[2].mount_point, "/run/a\tb\nc\\d");
    EXPECT_EQ(table[2].source, "tmp fs");
    EXPECT_EQ(table[3].major, 259u);
    EXPECT_EQ(unescape_mount_field("a\\04"), "a\\04");    // cut short: kept as it is
    EXPECT_EQ(unescape_mount_field("a\\999b"), "a\\999b");  // not octal
}

TEST(Volumes, ReadsDeviceFactsFromSysfs) {
    testkit::TempDir tmp;
    testkit::VolumeFixture f(tmp / "fixture");
    testkit::usb_card(f, "/media/kim/CARD");
    f.disk("sda", 8, 0, false, "pci0000:00/0000:00:17.0[pci]/ata1[ata]/host0[scsi]/target0:0:0[scsi]/0:0:0:0[scsi]");
    f.partition("sda", "sda2", 8, 2);
    f.disk("cciss!c0d0", 104, 0, true, "pci0000:00/0000:00:03.0[pci]");
    Volumes v(f.mountinfo(), f.sysfs());

    // Looked up by major and minor number: 8:241 is the partition and 8:240 its whole disk, for
    // which `device` and `disk` are the same.
    auto card = v.block_device(8, 241);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->device, "/dev/sdz1");
    EXPECT_EQ(card->disk, "/dev/sdz");
    // A card on USB can report itself as not removable, so the bus it hangs on is a separate fact.
    EXPECT_FALSE(card->removable);
    EXPECT_TRUE(card->external_bus);

    auto whole = v.block_device(8, 240);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->device, "/dev/sdz");
    EXPECT_EQ(whole->disk, "/dev/sdz");

    auto system = v.block_device(8, 2);
    ASSERT_TRUE(system);
    EXPECT_EQ(system->disk, "/dev/sda");
    EXPECT_FALSE(system->external());

    auto odd = v.block_device(104, 0);
    ASSERT_TRUE(odd);
    // Sysfs cannot hold a slash in a name and writes `!` instead, so `cciss!c0d0` turns back into
    // `cciss/c0d0` below `/dev`.
    EXPECT_EQ(odd->device, "/dev/cciss/c0d0");
    EXPECT_TRUE(odd->removable);

    EXPECT_FALSE(v.block_device(0, 50));   // anonymous
    EXPECT_FALSE(v.block_device(8, 99));   // not in sysfs
    // The flag belongs to the disk, so removing it from `sda` also affects its partition 8:2. The
    // lookup then gives nothing instead of assuming a value.
    fs::remove(f.sysfs() / "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/removable");
    EXPECT_FALSE(v.block_device(8, 2));    // unreadable flag

    auto at = v.mount_at("/media/kim/CARD/");
    ASSERT_TRUE(at);
    EXPECT_EQ(at->minor, 241u);
    // Only a mount point itself matches, not a folder above it, while the trailing slash in the
    // earlier call made no difference.
    EXPECT_FALSE(v.mount_at("/media/kim"));
    // Two `mount_at` calls, two reads: the table is read afresh each time, and the device lookups
    // above did not read it.
    EXPECT_EQ(v.mount_reads(), 2u);
    // A table that can't be read gives no value, which is different from an empty table.
    EXPECT_FALSE(Volumes(tmp / "missing", f.sysfs()).mounts());
}

TEST(Volumes, OnlyTheKernelsOwnTableGivesAChangeSignal) {
    testkit::TempDir tmp;
    testkit::VolumeFixture f(tmp / "fixture");
    EXPECT_FALSE(Volumes(f.mountinfo(), f.sysfs()).open_mount_signal());
    // The caller owns the descriptor in the signal and has to close it, as done below.
    auto signal = Volumes().open_mount_signal();
    ASSERT_TRUE(signal);
    // The kernel announces a changed mount table as a priority event on the open file, not as
    // ordinary readable data.
    EXPECT_EQ(signal->events, POLLPRI);
    EXPECT_FALSE(signal->drain);
    ::close(signal->fd);
    // The kernel's table lists the root file system.
    auto table = Volumes().mounts();
    ASSERT_TRUE(table);
    EXPECT_TRUE(std::any_of(table->begin(), table->end(), [](const Mount& m) { return m.mount_point == "/"; }));
}

}  // namespace
}  // namespace vedeve::platform
