/*
 * Gathers the facts about the drive behind a path and writes them as JSON. The volume root is
 * worked out first, since label, kind and ejectability all derive from it, while the space figures
 * come from the path itself.
 */
#include "scan/drive_info.hpp"

#include <sys/statvfs.h>

#include <cerrno>

#include "eject/imp.hpp"
#include "util/text.hpp"

namespace vedeve::scan {

Result<DriveInfo> drive_info(const std::string& path, const std::vector<std::filesystem::path>& roots,
                             const platform::Volumes& volumes) {
    DriveInfo info;
    const auto root = eject::imp::volume_root(path, roots);
    if (root != "/") info.label = util::lossy_utf8(root.filename().native());
    info.kind = info.label ? "removable" : "local";
    info.volume = util::lossy_utf8(root.native());
    info.ejectable = eject::imp::external(root, roots, volumes);
    struct statvfs space{};
    if (::statvfs(path.c_str(), &space) != 0) return fail_io(errno);
    // The cast precedes the multiplication so that the product is formed in 64 bits even where the
    // block count is narrower: 2,000,000 × 4,096 is 8,192,000,000, too large for 32 bits.
    info.free = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
    if (::statvfs(path.c_str(), &space) != 0) return fail_io(errno);
    info.total = static_cast<std::uint64_t>(space.f_blocks) * space.f_frsize;
    return info;
}

json::Json to_json(const DriveInfo& info) {
    json::Json out;
    out["free"] = info.free;
    out["total"] = info.total;
    out["label"] = info.label ? json::Json(*info.label) : json::Json(nullptr);
    out["kind"] = info.kind;
    out["volume"] = info.volume;
    out["ejectable"] = info.ejectable;
    return out;
}

}  // namespace vedeve::scan
