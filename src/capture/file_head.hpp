// Reading the start of a photo file for its metadata: an owned read-only descriptor, and the
// first bytes of a file in one buffer. Blocking file calls; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace vedeve::capture {

// A file opened read-only (close-on-exec), closed when it goes.
class Fd {
public:
    explicit Fd(const std::filesystem::path& p);
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    bool ok() const { return fd_ >= 0; }
    int get() const { return fd_; }

private:
    int fd_;
};

// Up to `limit` bytes from the start of the file (fewer when it is shorter); none on an open or
// read error.
std::optional<std::vector<std::uint8_t>> read_head(const std::filesystem::path& path, std::size_t limit);

}  // namespace vedeve::capture
