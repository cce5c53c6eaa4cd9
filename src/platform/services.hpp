// Outward effects that command bodies ask of the desktop: the opener (URLs, files, mail drafts,
// revealing a path), the folder picker, the eject tool and restart. The window supplies real
// implementations; the test host and unit tests use the recording doubles of
// platform/recording.hpp. Implementations must be safe to call from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "platform/volumes.hpp"
#include "util/result.hpp"

namespace vedeve::platform {

class Opener {
public:
    virtual ~Opener() = default;
    // Opens a web address or a "mailto:" draft with the default application.
    virtual Result<void> open_url(std::string_view url) = 0;
    // Opens a file or folder with its default application.
    virtual Result<void> open_path(const std::filesystem::path& path) = 0;
    // Shows `path` selected in the file manager. The path is made canonical here, so every
    // implementation fails alike for a file that does not exist.
    Result<void> reveal(const std::filesystem::path& path);

protected:
    virtual Result<void> reveal_canonical(const std::filesystem::path& canonical) = 0;
};

class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // Asks the user for one folder; nothing when the user cancels.
    virtual Result<std::optional<std::filesystem::path>> pick_folder(std::string_view title) = 0;
};

// Why an eject tool's request failed: it could not start (`text` is the start error's own text), or
// it ran and failed (`text` is what it wrote, standard output then standard error).
struct EjectFailure {
    bool started = true;
    std::string text;
};

class EjectTool {
public:
    virtual ~EjectTool() = default;
    // Unmounts one mounted partition, named by its block device ("/dev/sdb1").
    virtual Result<void, EjectFailure> unmount(const std::string& device) = 0;
    // Powers off a whole drive ("/dev/sdb") once its partitions are unmounted.
    virtual Result<void, EjectFailure> power_off(const std::string& drive) = 0;
};

class Restarter {
public:
    virtual ~Restarter() = default;
    // Ends this process after the exit handling and starts `executable` in its place. Returns
    // only on failure.
    virtual Result<void> restart(const std::filesystem::path& executable) = 0;
};

// The set of services one host hands to the core. `volumes` reads the system's own mount table
// and sysfs unless a host gives fixtures.
struct Services {
    std::shared_ptr<Opener> opener;
    std::shared_ptr<FolderPicker> picker;
    std::shared_ptr<EjectTool> eject;
    std::shared_ptr<Restarter> restarter;
    std::shared_ptr<const Volumes> volumes = std::make_shared<const Volumes>();
};

}  // namespace vedeve::platform
