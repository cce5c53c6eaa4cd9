/*
 * Resolves a path on disk before an opener reveals it; if that fails, the implementation is never
 * called.
 */
#include "platform/services.hpp"

#include <system_error>

namespace vedeve::platform {

Result<void> Opener::reveal(const std::filesystem::path& path) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return fail_io(ec.value());
    return reveal_canonical(canonical);
}

}  // namespace vedeve::platform
