/*
 * Derives the program's folders from the link target of /proc/self/exe by path arithmetic alone:
 * "/opt/v/bin/x" gives "/opt/v/bin", "/opt/v/lib/vusk-vedeve" and "/opt/v/share/vusk-vedeve".
 */
#include "platform/program_folders.hpp"

#include <system_error>

namespace vedeve::platform {

ProgramFolders program_folders_of(const std::filesystem::path& exe) {
    if (exe.empty() || !exe.has_parent_path()) return {};
    auto dir = exe.parent_path();
    auto prefix = dir.parent_path();
    return {dir, prefix / "lib" / "vusk-vedeve", prefix / "share" / "vusk-vedeve"};
}

ProgramFolders program_folders() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return program_folders_of(exe);
}

}  // namespace vedeve::platform
