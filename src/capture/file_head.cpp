#include "capture/file_head.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vedeve::capture {

Fd::Fd(const std::filesystem::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::vector<std::uint8_t>> read_head(const std::filesystem::path& path, std::size_t limit) {
    Fd fd(path);
    if (!fd.ok()) return std::nullopt;
    std::vector<std::uint8_t> buf(limit);
    std::size_t have = 0;
    while (have < limit) {
        ssize_t got = ::read(fd.get(), buf.data() + have, limit - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    buf.resize(have);
    return buf;
}

}  // namespace vedeve::capture
