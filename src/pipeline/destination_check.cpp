/*
 * Remembers the device of a destination's root and compares it with a fresh look at each check.
 * Recording doesn't report errors: a relative or unreadable root leaves `device_` empty, and every
 * later check then fails.
 */
#include "pipeline/destination_check.hpp"

#include "platform/volumes.hpp"

namespace vedeve::pipeline {

namespace fs = std::filesystem;

DestinationCheck DestinationCheck::record(const std::string& root, const std::vector<fs::path>& volume_roots,
                                          platform::Fs& fs) {
    DestinationCheck c;
    c.root_ = root;
    c.fs_ = &fs;
    const fs::path path = fs::path(root).lexically_normal();
    if (!path.is_absolute()) return c;  // never a folder relative to wherever the process runs
    c.volume_folder_ = platform::volume_folder(path, volume_roots);
    if (auto st = fs.stat(path, true)) c.device_ = st->st_dev;
    return c;
}

Result<void> DestinationCheck::check() const {
    auto unavailable = [&] { return fail("The backup destination " + root_ + " is not available"); };
    if (!device_) return unavailable();
    auto st = fs_->stat(root_, true);
    if (!st || st->st_dev != *device_) return unavailable();
    if (volume_folder_) {
        auto mount = fs_->stat(*volume_folder_, true);
        auto parent = fs_->stat(volume_folder_->parent_path(), true);
        // A mounted volume differs in device from the folder that holds it. The comparison above
        // can't replace this test: if the drive was already gone at `record`, the device of the
        // bare folder was recorded and still matches.
        if (!mount || !parent || mount->st_dev == parent->st_dev) return unavailable();
    }
    return {};
}

}  // namespace vedeve::pipeline
