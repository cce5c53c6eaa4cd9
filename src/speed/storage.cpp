#include "speed/storage.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "error/error.hpp"
#include "util/ids.hpp"
#include "util/runtime.hpp"

namespace vedeve::speed {

namespace fs = std::filesystem;
using error::AppError;
using error::IoError;

namespace {

const char* kCrashLabel = "Speed test";

// Closes the descriptor when the test ends, and removes the file too when it names one. Errors on
// the way out are ignored: the answer is already decided.
class OpenFile {
public:
    OpenFile(platform::Fs& fs, int fd, fs::path remove = {}) : fs_(fs), fd_(fd), remove_(std::move(remove)) {}
    ~OpenFile() {
        (void)fs_.close(fd_);
        if (!remove_.empty()) (void)fs_.unlink(remove_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    platform::Fs& fs_;
    int fd_;
    fs::path remove_;
};

// Writes all of `len` bytes, continuing after short writes and interruptions.
Result<void> write_all(platform::Fs& fs, int fd, const char* data, std::size_t len) {
    while (len > 0) {
        auto wrote = fs.write(fd, data, len);
        if (!wrote) {
            if (wrote.error().code == EINTR) continue;
            return Err(AppError(wrote.error()));
        }
        if (*wrote == 0) return Err(AppError(IoError::custom("failed to write whole buffer")));
        data += *wrote;
        len -= *wrote;
    }
    return {};
}

Result<void> sync_retrying(platform::Fs& fs, int fd) {
    for (;;) {
        auto synced = fs.fsync(fd);
        if (synced) return {};
        if (synced.error().code != EINTR) return Err(AppError(synced.error()));
    }
}

std::vector<fs::path> walk_regular_files(const fs::path& root) {
    std::vector<fs::path> folders{root};
    std::vector<fs::path> files;
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        std::error_code ec;
        // An error while listing ends this folder's listing; what was found so far stays.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            const auto status = it->symlink_status(type_ec);
            if (type_ec) continue;
            if (fs::is_directory(status)) folders.push_back(it->path());
            else if (fs::is_regular_file(status)) files.push_back(it->path());
        }
    }
    return files;
}

}  // namespace

std::string drive_test_block() {
    std::string block(kBlockBytes, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (char& byte : block) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<char>(state & 0xFF);
    }
    return block;
}

Result<double> drive_write(const fs::path& folder, platform::Fs& fs, const Now& now) {
    const fs::path target = folder / (std::string(kTestFilePrefix) + util::new_uuid_hex() + ".tmp");
    auto fd = fs.open(target, O_CREAT | O_EXCL | O_WRONLY, 0666);
    if (!fd) return Err(AppError(fd.error()));
    OpenFile file(fs, *fd, target);

    const std::string block = drive_test_block();
    const auto start = now();
    std::uint64_t written = 0;
    while (!whole_seconds_passed(start, now(), kStorageWindow)) {
        TRY(write_all(fs, file.fd(), block.data(), block.size()));
        written += block.size();
        if (written >= kStorageLimitBytes) break;
    }
    // Linux's fsync also flushes the drive's own write cache, which is what makes the figure the
    // medium's and not the cache's.
    TRY(sync_retrying(fs, file.fd()));
    return storage_rate(written, elapsed_seconds(start, now()));
}

std::vector<fs::path> source_read_order(const fs::path& root, platform::Fs& fs) {
    std::vector<std::pair<std::uint64_t, fs::path>> sized;
    for (auto& path : walk_regular_files(root)) {
        auto st = fs.stat(path, true);
        if (st) sized.emplace_back(static_cast<std::uint64_t>(st->st_size), std::move(path));
    }
    std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<fs::path> order;
    order.reserve(sized.size());
    for (auto& entry : sized) order.push_back(std::move(entry.second));
    return order;
}

Result<double> source_read(const fs::path& root, platform::Fs& fs, const Now& now) {
    const auto order = source_read_order(root, fs);
    std::vector<char> buffer(kBlockBytes, 0);
    const auto start = now();
    std::uint64_t total = 0;
    bool done = false;
    for (const auto& path : order) {
        if (done) break;
        auto fd = fs.open(path, O_RDONLY, 0);
        if (!fd) return Err(AppError(fd.error()));
        OpenFile file(fs, *fd);
        // Pages left in memory by a scan or an earlier job would be read at memory speed; the
        // advice is best effort, so a file system that ignores it only makes the figure optimistic.
        (void)fs.drop_cache(file.fd());
        while (!done) {
            auto got = fs.read(file.fd(), buffer.data(), buffer.size());
            if (!got) {
                if (got.error().code == EINTR) continue;
                return Err(AppError(got.error()));
            }
            if (*got == 0) break;
            total += *got;
            done = total >= kStorageLimitBytes || whole_seconds_passed(start, now(), kStorageWindow);
        }
    }
    if (total == 0) return fail(kNothingToRead);
    return storage_rate(total, elapsed_seconds(start, now()));
}

Result<double> drive_speed(fs::path folder, platform::Fs& fs, Now now) {
    return util::spawn_blocking(kCrashLabel, [folder = std::move(folder), &fs, now = std::move(now)] {
               return drive_write(folder, fs, now);
           }).get();
}

Result<double> source_speed(fs::path root, platform::Fs& fs, Now now) {
    return util::spawn_blocking(kCrashLabel, [root = std::move(root), &fs, now = std::move(now)] {
               return source_read(root, fs, now);
           }).get();
}

}  // namespace vedeve::speed
