// What ejecting needs to know of a path: its volume root, whether the system lets that volume be
// ejected, and which block devices an eject acts on. Everything is read from the volume layer (the
// mount table and sysfs), never taken from the caller's path. Stateless; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/volumes.hpp"

namespace vedeve::eject::imp {

// The volume folder that holds `path` (platform::volume_folder), or "/" for a path below no root
// and for a root itself.
std::filesystem::path volume_root(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

// True when `root` is a volume folder that is the mount point of a block device whose disk is
// removable or sits on an external bus. False, without reading the mount table, for anything that
// is not a volume folder; false when nothing is mounted exactly there, when the mount has no block
// device (tmpfs, network) or when sysfs cannot be read.
bool external(const std::filesystem::path& root, const std::vector<std::filesystem::path>& roots,
              const platform::Volumes& volumes);

// The devices an eject of `root` acts on: every mounted partition of the root's disk (the root's
// own first, then the others in mount-table order, each once) and the disk. None when `root` is
// not an external volume (see `external`).
struct EjectPlan {
    std::vector<std::string> partitions;
    std::string disk;
};
std::optional<EjectPlan> eject_plan(const std::filesystem::path& root, const std::vector<std::filesystem::path>& roots,
                                    const platform::Volumes& volumes);

}  // namespace vedeve::eject::imp
