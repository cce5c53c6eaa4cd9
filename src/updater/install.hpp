// Installing an update on Linux. A copy that updates itself lives in a user-writable install
// root:
//   {root}/versions/{version}/bin/{name}      each version's own folder (with lib/ and share/)
//   {root}/current -> versions/{version}      the running version; the desktop entry starts
//                                             "{root}/current/bin/{name}"
// An install first reads the whole package without writing: every entry must pass, the unpacked
// files may hold at most 4 GiB, the package's own version file ("share/vusk-vedeve/version") must
// name the version being installed, and the file system must have room for it all. Only then does
// it unpack the package into "versions/.{version}.partial", sync it, check that it holds the
// program, rename it into place and swaps "current" with one rename, so a crash at
// any point leaves "current" naming a whole version. Any other installation (a build tree, a
// distribution package) is not ours to replace and fails with a reason naming its path. Safe
// from any thread, but two installs into one root must not run at once (the update state's lock
// serialises them).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vedeve::updater {

namespace package {
class File;
}

// Where a version folder names its own version, one line.
inline constexpr const char* kVersionFile = "share/vusk-vedeve/version";
// The most the files of one package may hold once unpacked.
inline constexpr std::uint64_t kMaxUnpacked = std::uint64_t{4} << 30;

struct InstallRoot {
    std::filesystem::path root;     // holds "versions" and "current"
    std::filesystem::path running;  // the running version's folder, "{root}/versions/{v}"
    std::string name;               // the executable's file name
};

// The install root of the executable at `exe` (its canonical path, as /proc/self/exe gives it).
Result<InstallRoot, std::string> install_root_of(const std::filesystem::path& exe);

// Once the version that "current" names runs, the other folders in "versions" (the version it
// replaced, a folder an interrupted install left) are no longer needed: removed. Nothing is removed
// while another version than the current one runs. Answers the names removed.
std::vector<std::string> prune_versions(const InstallRoot& root);

// Installs the package bytes (already verified) as `version` and makes it current; answers the
// path to start: "{root}/current/bin/{name}". On failure "current" is as it was and no partial
// folder is left.
Result<std::filesystem::path, std::string> install_package(const InstallRoot& root, std::string_view version,
                                                           const package::File& package);
Result<std::filesystem::path, std::string> install_package(const InstallRoot& root, std::string_view version,
                                                           std::string_view package);

}  // namespace vedeve::updater
