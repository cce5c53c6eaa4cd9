/*
 * Decides whether a requested path may be shown to the page by bringing both it and the allowed
 * folders to canonical form, so that links and ".." are resolved before the two are compared.
 */
#include "app/asset_scope.hpp"

#include <algorithm>
#include <system_error>

namespace vedeve::app {
namespace {

// True when `inner` has every component of `outer` as its leading components, and more.
bool strictly_below(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    // Comparing components instead of text keeps /c/previews-old/a.jpg out of /c/previews, as
    // "previews-old" differs from "previews". The folder itself fails the last test, since nothing
    // follows the shared part.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o) return false;
    return i != inner.end();
}

}  // namespace

Result<std::filesystem::path> resolve_asset(const std::filesystem::path& cache_folder,
                                            const std::filesystem::path& requested) {
    if (!requested.is_absolute()) return fail("This file is outside the folders the page may show");
    std::error_code ec;
    auto file = std::filesystem::canonical(requested, ec);
    if (ec) return fail_io(ec.value());
    for (const char* name : {"previews", "search-thumbs"}) {
        auto folder = std::filesystem::canonical(cache_folder / name, ec);
        // A cache folder that does not exist is skipped, so the other one can still match.
        if (ec || !strictly_below(file, folder)) continue;
        if (!std::filesystem::is_regular_file(file, ec) || ec) break;
        return file;
    }
    return fail("This file is outside the folders the page may show");
}

}  // namespace vedeve::app
