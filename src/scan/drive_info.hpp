// What "drive_info" tells about the drive that holds a path: its kind and name from the path's
// place below the removable-media roots, its volume root, whether the system lets it be ejected,
// and its free and total space. Blocks on the file system; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "platform/volumes.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vedeve::scan {

struct DriveInfo {
    std::uint64_t free = 0;   // blocks available to unprivileged users × fragment size
    std::uint64_t total = 0;  // total blocks × fragment size
    std::optional<std::string> label;  // the volume folder's name; none off the roots
    std::string kind;                  // "removable" with a label, else "local"
    std::string volume;                // the volume root ("/" off the roots)
    bool ejectable = false;
};

// In this order: label and kind, volume, ejectable, then free and total from two statvfs calls
// (whose input/output error ends the call, after the ejectable test has run).
Result<DriveInfo> drive_info(const std::string& path, const std::vector<std::filesystem::path>& roots,
                             const platform::Volumes& volumes);

// {"free", "total", "label", "kind", "volume", "ejectable"} in that key order.
json::Json to_json(const DriveInfo& info);

}  // namespace vedeve::scan
