// Random-access byte sources the EXIF reader walks: a memory buffer, or an open file read through
// an 8 KiB buffer. Reads are exact: a range past the end fails. A source belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vedeve::exif {

using Error = std::string;

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads exactly `n` bytes at `offset` into `out`.
    virtual Result<void, Error> read_at(std::uint64_t offset, void* out, std::size_t n) = 0;

    // `n` bytes at `offset` as a vector.
    Result<std::vector<std::uint8_t>, Error> bytes_at(std::uint64_t offset, std::size_t n);
    // True when [offset, offset + n) lies inside the source.
    bool holds(std::uint64_t offset, std::uint64_t n) const {
        return offset <= size() && n <= size() - offset;
    }
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    Result<void, Error> read_at(std::uint64_t offset, void* out, std::size_t n) override;

private:
    std::span<const std::uint8_t> bytes_;
};

// Reads an open file descriptor (not owned) with positioned reads through one 8 KiB window.
class FileSource final : public ByteSource {
public:
    static constexpr std::size_t kBufferSize = 8192;
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const override { return size_; }
    Result<void, Error> read_at(std::uint64_t offset, void* out, std::size_t n) override;

private:
    Result<void, Error> fill(std::uint64_t offset, void* out, std::size_t n);
    int fd_;
    std::uint64_t size_;
    std::vector<std::uint8_t> window_;
    std::uint64_t window_start_ = 0;
};

// A source over [start, start + length) of another source.
class SliceSource final : public ByteSource {
public:
    SliceSource(ByteSource& inner, std::uint64_t start, std::uint64_t length)
        : inner_(inner), start_(start), length_(length) {}
    std::uint64_t size() const override { return length_; }
    Result<void, Error> read_at(std::uint64_t offset, void* out, std::size_t n) override;

private:
    ByteSource& inner_;
    std::uint64_t start_;
    std::uint64_t length_;
};

}  // namespace vedeve::exif
