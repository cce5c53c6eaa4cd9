#include "cull/large_preview.hpp"

#include <sys/stat.h>

namespace vedeve::cull {

platform::FsResult<void> place_large_preview(platform::Fs& fs, const std::filesystem::path& temporary,
                                             const std::filesystem::path& final_path) {
    auto renamed = fs.rename(temporary, final_path);
    if (renamed) return {};
    return recover_preview_rename(fs, final_path, temporary, std::move(renamed).error());
}

platform::FsResult<void> recover_preview_rename(platform::Fs& fs, const std::filesystem::path& final_path,
                                                const std::filesystem::path& temporary, error::IoError rename_error) {
    auto there = fs.stat(final_path, true);
    if (!there || !S_ISREG(there->st_mode)) return Err(std::move(rename_error));
    (void)fs.unlink(temporary);
    return {};
}

}  // namespace vedeve::cull
