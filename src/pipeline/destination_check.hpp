// The check that a local backup destination is still the volume it was when the pass started. A
// mount folder can outlive its unplugged drive; writing below it would fill the system disk with
// copies reported as backups. Each copy worker records its root's device when it starts and checks
// it before every file. Immutable after `record`; safe to check from any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "platform/fs.hpp"
#include "util/result.hpp"

namespace vedeve::pipeline {

class DestinationCheck {
public:
    // Records the device of `root`. Below one of `volume_roots`, the first folder under that root
    // is the volume's mount folder, which must stay a mount point.
    static DestinationCheck record(const std::string& root, const std::vector<std::filesystem::path>& volume_roots,
                                   platform::Fs& fs);

    // Fails with "The backup destination {root} is not available" when the root is missing, its
    // volume folder is no longer a mount point, or it is now on another device.
    Result<void> check() const;

private:
    std::string root_;
    std::optional<dev_t> device_;
    std::optional<std::filesystem::path> volume_folder_;
    platform::Fs* fs_ = nullptr;
};

}  // namespace vedeve::pipeline
