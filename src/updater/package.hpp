// Update packages: a tar.gz (gzip-compressed tar, any tar flavour) whose entries are the content
// of one version folder ("bin/…", "lib/…", "share/…"). The bytes come from the network, so even
// after their signature has been checked the reader trusts no entry: only regular files and
// folders pass; an absolute name, a ".." component, a link of either kind and a device, FIFO or
// socket fail the whole package. "." components and repeated slashes are dropped ("./bin/x" is
// "bin/x"). The reader hands entries to a sink in archive order and never touches the disk
// itself. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vedeve::updater::package {

// Where the entries go. Names are clean relative paths ("bin/vusk-vedeve"), never empty. A sink
// failure ends the reading with its text.
class Sink {
public:
    virtual ~Sink() = default;
    virtual Result<void, std::string> folder(const std::string& name) = 0;
    // One file: begin, its data in order (possibly none), end.
    virtual Result<void, std::string> begin_file(const std::string& name, bool executable) = 0;
    virtual Result<void, std::string> write(std::string_view chunk) = 0;
    virtual Result<void, std::string> end_file() = 0;
};

// An unnamed file open for reading and writing, closed with the object.
class File {
public:
    // A new empty file in `folder` that has no name there (gone once closed).
    static Result<std::unique_ptr<File>, std::string> create_in(const std::filesystem::path& folder);
    // The file at `path`, for reading (tools and tests that have a package on disk).
    static Result<std::unique_ptr<File>, std::string> open(const std::filesystem::path& path);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    int fd() const { return fd_; }
    // Bytes written so far (or the length of an opened file).
    std::uint64_t size() const { return size_; }
    // Appends `chunk`; fails with the system's reason (a full disk among them).
    Result<void, std::string> append(std::string_view chunk);

private:
    File(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    std::uint64_t size_;
};

// The entry name made clean, an empty text for the package's own top folder ("." or "./"), or
// why it is refused.
Result<std::string, std::string> clean_name(std::string_view name);

// Reads every entry of the package into `sink`; fails with a sentence at the first fault.
Result<void, std::string> read(std::string_view bytes, Sink& sink);
Result<void, std::string> read(const File& file, Sink& sink);

}  // namespace vedeve::updater::package
