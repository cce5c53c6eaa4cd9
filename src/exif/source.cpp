/*
 * Serves exact reads from memory, from a file descriptor or from a sub-range of another source.
 * Each read checks its range first. Small file reads are copied from one window that is reloaded
 * on a miss, while a slice shifts the offset and passes the read to its inner source.
 */
#include "exif/source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vedeve::exif {

namespace {
Error past_end() { return "unexpected end of data"; }
}  // namespace

Result<std::vector<std::uint8_t>, Error> ByteSource::bytes_at(std::uint64_t offset, std::size_t n) {
    // Checked before allocating, so a length taken from a damaged file cannot reserve more than
    // the source's size.
    if (!holds(offset, n)) return Err(past_end());
    std::vector<std::uint8_t> out(n);
    if (n > 0) {
        auto r = read_at(offset, out.data(), n);
        if (!r) return Err(std::move(r).error());
    }
    return out;
}

Result<void, Error> MemorySource::read_at(std::uint64_t offset, void* out, std::size_t n) {
    if (!holds(offset, n)) return Err(past_end());
    if (n > 0) std::memcpy(out, bytes_.data() + offset, n);
    return {};
}

Result<void, Error> FileSource::fill(std::uint64_t offset, void* out, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(out);
    while (n > 0) {
        // pread may return fewer bytes than asked, so the loop advances until n is used up.
        ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            return Err(Error(std::strerror(errno)));
        }
        // The file ended before the size given at construction.
        if (got == 0) return Err(past_end());
        p += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return {};
}

Result<void, Error> FileSource::read_at(std::uint64_t offset, void* out, std::size_t n) {
    if (!holds(offset, n)) return Err(past_end());
    if (n == 0) return {};
    if (n > kBufferSize) return fill(offset, out, n);
    bool inside = !window_.empty() && offset >= window_start_ &&
                  offset + n <= window_start_ + window_.size();
    if (!inside) {
        // With size 10000 and offset 9000 the window holds only the last 1000 bytes.
        std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, size_ - offset));
        window_.resize(len);
        auto r = fill(offset, window_.data(), len);
        if (!r) {
            // A failed fill may have overwritten part of the window; emptying it forces a reload.
            window_.clear();
            return r;
        }
        window_start_ = offset;
    }
    std::memcpy(out, window_.data() + (offset - window_start_), n);
    return {};
}

Result<void, Error> SliceSource::read_at(std::uint64_t offset, void* out, std::size_t n) {
    if (!holds(offset, n)) return Err(past_end());
    return inner_.read_at(start_ + offset, out, n);
}

}  // namespace vedeve::exif
