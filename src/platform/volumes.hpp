// The Linux volume layer: where removable media are mounted and what the kernel says about them.
// - A volume is a folder directly below one of the removable-media roots (platform::volume_roots);
//   `volume_folder` is the one rule that finds it for a path, lexically, component by component.
// - The mount table comes from /proc/self/mountinfo, each mount's block device from its
//   major:minor; the device facts (its disk, the disk's "removable" flag, the buses its device path
//   runs through) come from sysfs. Both locations are constructor arguments so tests (and the test
//   host) read fixtures instead.
// - The mount table can also signal its own changes (POLLPRI on the kernel's file), which the card
//   watcher waits on.
// A Volumes object is immutable apart from its read counter; safe to use from any thread.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "util/result.hpp"

namespace vedeve::platform {

// The volume folder that holds `path`: the root joined with the path's first component below it,
// when the absolute `path` lies strictly below one of `roots` (first match in order). A root itself
// and a path below no root have none. Both sides are taken lexically ("." and ".." folded, repeated
// and trailing separators ignored); nothing is resolved on disk.
std::optional<std::filesystem::path> volume_folder(const std::filesystem::path& path,
                                                   const std::vector<std::filesystem::path>& roots);

// One line of the mount table.
struct Mount {
    unsigned major = 0;
    unsigned minor = 0;
    std::filesystem::path mount_point;  // unescaped
    std::string fs_type;
    std::string source;  // unescaped; informational only
};

// Undoes the kernel's octal escapes of the mount table ("\040" space, "\011" tab, "\012" newline,
// "\134" backslash, and any other three-digit one).
std::string unescape_mount_field(std::string_view field);
// Parses the text of a mountinfo file; malformed lines are skipped.
std::vector<Mount> parse_mountinfo(std::string_view text);

// What sysfs says about the block device of a mount.
struct BlockDevice {
    std::string device;         // "/dev/sdb1"
    std::string disk;           // "/dev/sdb"; the device itself when it is a whole disk
    bool removable = false;     // the disk's "removable" flag is 1
    bool external_bus = false;  // its device path runs through a USB, MMC/SD, FireWire or Thunderbolt bus
    bool external() const { return removable || external_bus; }
};

// A descriptor that becomes ready when the mount table changes: the kernel's mountinfo polled for
// POLLPRI, or in tests the read end of a pipe polled for POLLIN and drained after each wake-up.
// The holder closes `fd`.
struct MountSignal {
    int fd = -1;
    short events = POLLPRI;
    bool drain = false;
};

class Volumes {
public:
    explicit Volumes(std::filesystem::path mountinfo = "/proc/self/mountinfo", std::filesystem::path sysfs = "/sys");
    Volumes(const Volumes&) = delete;
    Volumes& operator=(const Volumes&) = delete;

    // The mount table, in the kernel's order (a later mount on the same point lies on top).
    Result<std::vector<Mount>> mounts() const;
    // The topmost mount whose mount point is exactly `point` (compared lexically), if any.
    std::optional<Mount> mount_at(const std::filesystem::path& point) const;
    // The facts of the block device major:minor; none for an anonymous device (tmpfs, network
    // file systems) or when sysfs cannot be read.
    std::optional<BlockDevice> block_device(unsigned major, unsigned minor) const;

    // Opens the mount table for change notification; none when it is not the kernel's own file
    // (a fixture gives no signal) or cannot be opened.
    std::optional<MountSignal> open_mount_signal() const;

    // How many times the mount table has been read: tests check that a path off the volumes roots
    // never costs a read.
    std::size_t mount_reads() const { return reads_.load(); }

    const std::filesystem::path& mountinfo() const { return mountinfo_; }
    const std::filesystem::path& sysfs() const { return sysfs_; }

private:
    std::filesystem::path mountinfo_;
    std::filesystem::path sysfs_;
    mutable std::atomic<std::size_t> reads_{0};
};

}  // namespace vedeve::platform
