/*
 * Turns a path into the devices an eject must act on. A root is accepted only if it is exactly a
 * volume folder, has a mount there and that mount has a block device. The external test and the
 * plan share this lookup, so they agree on what can be ejected.
 */
#include "eject/imp.hpp"

#include <algorithm>

namespace vedeve::eject::imp {

namespace fs = std::filesystem;

fs::path volume_root(const fs::path& path, const std::vector<fs::path>& roots) {
    return platform::volume_folder(path, roots).value_or(fs::path("/"));
}

namespace {

// The mount at `root` and its device, when `root` is a volume folder with a block device there.
std::optional<std::pair<platform::Mount, platform::BlockDevice>> mounted_device(const fs::path& root,
                                                                                const std::vector<fs::path>& roots,
                                                                                const platform::Volumes& volumes) {
    const auto folder = platform::volume_folder(root, roots);
    auto exact = root.lexically_normal();
    // Normalizing keeps a trailing slash, which would make the comparison below fail for the same
    // folder. "/" also has no file name but must stay as it is.
    if (!exact.has_filename() && exact != exact.root_path()) exact = exact.parent_path();  // "…/CARD/"
    if (!folder || *folder != exact) return std::nullopt;
    auto mount = volumes.mount_at(*folder);
    if (!mount) return std::nullopt;
    auto device = volumes.block_device(mount->major, mount->minor);
    if (!device) return std::nullopt;
    return std::pair{std::move(*mount), std::move(*device)};
}

}  // namespace

bool external(const fs::path& root, const std::vector<fs::path>& roots, const platform::Volumes& volumes) {
    const auto found = mounted_device(root, roots, volumes);
    return found && found->second.external();
}

std::optional<EjectPlan> eject_plan(const fs::path& root, const std::vector<fs::path>& roots,
                                    const platform::Volumes& volumes) {
    const auto found = mounted_device(root, roots, volumes);
    if (!found || !found->second.external()) return std::nullopt;
    EjectPlan plan;
    plan.disk = found->second.disk;
    // Added before the mount table is read, so the plan has the root's own partition even if that
    // read fails.
    plan.partitions.push_back(found->second.device);
    auto table = volumes.mounts();
    if (!table) return plan;
    for (const auto& m : *table) {
        auto device = volumes.block_device(m.major, m.minor);
        // Mounts without a block device and those on other disks are passed over.
        if (!device || device->disk != plan.disk) continue;
        // One device can be mounted in several places, and a second unmount entry for it must not
        // be made.
        if (std::find(plan.partitions.begin(), plan.partitions.end(), device->device) == plan.partitions.end())
            plan.partitions.push_back(device->device);
    }
    return plan;
}

}  // namespace vedeve::eject::imp
