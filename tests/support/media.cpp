/*
 * Keeps one finished output folder per generator script, user and content of tests/media, and runs
 * the script only when that folder does not exist yet.
 */
#include "support/media.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <stdexcept>

#include "support/testkit.hpp"
#include "util/hash.hpp"

namespace vedeve::testkit {

std::filesystem::path generated_media(const std::string& script) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(VEDEVE_SOURCE_DIR) / "tests" / "media";
    // Any change to the scripts makes a new folder.
    std::string all;
    for (const auto& e : fs::directory_iterator(dir)) all += e.path().filename().string() + read_file(e.path());
    std::string key = script + "-" + util::xxh3_64_hex(all) + "-" + std::to_string(getuid());
    fs::path target = fs::temp_directory_path() / ("vedeve-media-" + key);
    fs::path lock = fs::temp_directory_path() / ("vedeve-media-" + key + ".lock");
    int fd = ::open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    // Locking before the existence check lets a process that waited find the finished folder
    // instead of running the script again.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) throw std::runtime_error("media lock failed");
    if (!fs::exists(target)) {
        // The script fills a side folder that is renamed only after it succeeds, so target is
        // never half filled; leftovers of an interrupted run go first.
        fs::path staging = target.string() + ".part";
        fs::remove_all(staging);
        run_capture("'" + (dir / script).string() + "' '" + staging.string() + "' >&2");
        fs::rename(staging, target);
    }
    ::close(fd);
    return target;
}

}  // namespace vedeve::testkit
