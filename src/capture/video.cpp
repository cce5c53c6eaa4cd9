/*
 * Finds a video's creation time by walking its boxes, without loading the file.
 * video_creation_time opens the file, has find_box locate "moov" in the whole file and then "mvhd"
 * inside the range that came back, and converts the 1904-based time there to Unix seconds. A
 * failure at one of these steps gives none, and no state outlives a call.
 */
#include "capture/video.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vedeve::capture {

namespace {

// Seconds from 1904-01-01 (the QuickTime epoch) to 1970-01-01.
constexpr std::uint64_t kEpoch1904 = 2'082'844'800;
// 1990-01-01 00:00:00 UTC on the 1904 scale; earlier times are unset clocks.
constexpr std::uint64_t kEarliest = 2'713'996'800;

bool read_exact(int fd, std::uint64_t at, void* out, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(out);
    while (n > 0) {
        // pread may return fewer bytes than asked, so the loop goes on from where it stopped; 0
        // means end of file and counts as failure.
        ssize_t got = ::pread(fd, p, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
        at += static_cast<std::uint64_t>(got);
    }
    return true;
}

std::uint64_t be(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> find_box(int fd, std::uint64_t start, std::uint64_t end,
                                                                 const char (&type)[5]) {
    // start <= end is tested first because the unsigned subtraction would wrap otherwise.
    while (start <= end && end - start >= 8) {
        std::uint8_t h[8];
        if (!read_exact(fd, start, h, 8)) return std::nullopt;
        std::uint64_t size = be(h, 4);
        std::uint64_t header = 8;
        // A 32-bit size of 1 announces a 64-bit size after the type. The header is then 16 bytes
        // long, so a smaller size is malformed.
        if (size == 1) {
            std::uint8_t large[8];
            if (!read_exact(fd, start + 8, large, 8)) return std::nullopt;
            size = be(large, 8);
            if (size < 16) return std::nullopt;
            header = 16;
        } else if (size == 0) {
            size = end - start;
        } else if (size < 8) {
            return std::nullopt;
        }
        // Sizes that get here are at least 8, so each round moves forward, and this test keeps
        // start + size within end.
        if (size > end - start) return std::nullopt;
        if (std::memcmp(h + 4, type, 4) == 0) return std::pair{start + header, start + size};
        start += size;
    }
    return std::nullopt;
}

std::optional<std::int64_t> video_creation_time(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    auto moov = find_box(fd.get(), 0, static_cast<std::uint64_t>(st.st_size), "moov");
    if (!moov) return std::nullopt;
    auto mvhd = find_box(fd.get(), moov->first, moov->second, "mvhd");
    if (!mvhd) return std::nullopt;
    std::uint8_t head[12];
    if (!read_exact(fd.get(), mvhd->first, head, 4)) return std::nullopt;
    std::uint64_t created;
    if (head[0] == 1) {
        if (!read_exact(fd.get(), mvhd->first + 4, head + 4, 8)) return std::nullopt;
        created = be(head + 4, 8);
        // With the top bit set the value would not fit the signed result.
        if (created >> 63) return std::nullopt;
    } else {
        if (!read_exact(fd.get(), mvhd->first + 4, head + 4, 4)) return std::nullopt;
        created = be(head + 4, 4);
    }
    // The bound lies above kEpoch1904, so the subtraction cannot wrap: 2713996801 gives 631152001.
    if (created <= kEarliest) return std::nullopt;
    return static_cast<std::int64_t>(created - kEpoch1904);
}

}  // namespace vedeve::capture
