#include "capture/file_head.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace vedeve::capture {

Fd::Fd(const std::filesystem::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::vector<std::uint8_t>> read_head(const std::filesystem::path& path, std::size_t limit) {
    Fd fd(path);
    if (!fd.ok()) return std::nullopt;
    // Most files are far smaller than the limit (a scan may ask for a whole MiB of a small JPEG):
    // the buffer starts at the file's size and one byte more, so a file that kept its size ends
    // with a short read, and grows only for a file that grew or doesn't say its size.
    struct stat st {};
    std::size_t start = limit;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode))
        start = static_cast<std::size_t>(std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(st.st_size) + 1));
    std::vector<std::uint8_t> buf(start);
    std::size_t have = 0;
    while (have < limit) {
        if (have == buf.size()) buf.resize(std::min(limit, std::max<std::size_t>(buf.size() * 2, 64 * 1024)));
        ssize_t got = ::read(fd.get(), buf.data() + have, buf.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    buf.resize(have);
    return buf;
}

}  // namespace vedeve::capture
