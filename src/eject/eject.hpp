// Ejecting a card or external drive for "eject_volume": first the refusal when a running job reads
// from or writes to the same volume, then the eject itself through the host's eject tool (every
// mounted partition of the disk unmounted, then the disk powered off). Every failure is a ready-to-
// show sentence that names the volume. The job test takes the "active" lock and the store briefly;
// the eject blocks on the tool. Safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "platform/services.hpp"
#include "util/result.hpp"

namespace vedeve::app {
struct AppState;
}

namespace vedeve::eject {

inline constexpr const char* kJobUsingDrive = "A job is still using this drive. Wait for it to finish, or stop it first.";

// Fails with kJobUsingDrive when the source or a destination of a running job has the same volume
// root as `path`; a running job's row or destinations that cannot be read end it with that error.
Result<void> no_job_using(app::AppState& state, const std::string& path, const std::vector<std::filesystem::path>& roots);

// Ejects the volume that holds `path`. Success once every partition is unmounted; a drive that
// cannot be powered off (a card slot) is still safe to remove then.
Result<void> eject_volume(const std::string& path, const std::vector<std::filesystem::path>& roots,
                          const platform::Volumes& volumes, platform::EjectTool& tool);

}  // namespace vedeve::eject
