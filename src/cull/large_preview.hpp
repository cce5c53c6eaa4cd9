// The final step of writing a large cull preview: the file written under its temporary name is
// renamed onto its final name. Two requests for the same preview write the same temporary name,
// so the second rename can find its file gone; the preview the first one placed is then the
// answer. Blocking file calls through `platform::Fs`; any thread.
#pragma once

#include <filesystem>

#include "error/error.hpp"
#include "platform/fs.hpp"

namespace vedeve::cull {

// Renames `temporary` onto `final_path` (replacing a file there); a failed rename goes through
// `recover_preview_rename`.
platform::FsResult<void> place_large_preview(platform::Fs& fs, const std::filesystem::path& temporary,
                                             const std::filesystem::path& final_path);

// After a failed rename: when `final_path` is a regular file, another request placed the same
// preview: the temporary file is removed (a failed removal is ignored) and this succeeds.
// Otherwise (nothing there, or a folder or another kind of entry in the way) `rename_error`.
platform::FsResult<void> recover_preview_rename(platform::Fs& fs, const std::filesystem::path& final_path,
                                                const std::filesystem::path& temporary, error::IoError rename_error);

}  // namespace vedeve::cull
