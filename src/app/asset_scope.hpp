// The local-file scope of the page: a file may be served to the page only when its canonical
// path lies, whole component by whole component, below the canonical form of the cache's
// "previews" or "search-thumbs" folder, and it is a regular file. Both hosts (the window's
// "asset:" scheme and the test host's /__asset/) use this one check. Stateless; thread-safe.
#pragma once

#include <filesystem>

#include "error/error.hpp"
#include "util/result.hpp"

namespace vedeve::app {

// The canonical path of `requested` when it may be served, else an error (missing file, outside
// the two folders, not a regular file).
Result<std::filesystem::path> resolve_asset(const std::filesystem::path& cache_folder,
                                            const std::filesystem::path& requested);

}  // namespace vedeve::app
