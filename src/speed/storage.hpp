// Storage throughput: how fast a backup drive takes writes ("drive_speed") and how fast a card or
// source folder gives its files back ("source_speed"), in megabytes per second. Each test moves at
// most 256 MiB or stops once 4 whole seconds have passed (the last block or read may overrun).
// Every file call goes through a `platform::Fs`, so tests inject faults; the clock is a seam.
// Stateless; the functions block, and the *_speed wrappers run them on the blocking pool. Safe
// from any thread; simultaneous drive tests on one folder use different file names.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "platform/fs.hpp"
#include "speed/clock.hpp"
#include "util/result.hpp"

namespace vedeve::speed {

inline constexpr std::size_t kBlockBytes = 8 * 1024 * 1024;
inline constexpr std::uint64_t kStorageLimitBytes = 256ull * 1024 * 1024;
inline constexpr std::chrono::seconds kStorageWindow{4};
inline constexpr const char* kTestFilePrefix = ".vuskvedeve-speedtest-";
inline constexpr const char* kNothingToRead = "Nothing to read on this source";

// The 8 MiB block the drive test writes over and over: xorshift64 bytes from a fixed seed, so it
// neither compresses nor deduplicates on a clever drive.
std::string drive_test_block();

// Writes the block into a new hidden file in `folder` until 256 MiB or 4 s, flushes it to the
// medium inside the timed span, and answers the write rate. The file is removed on every way out,
// an exception included.
Result<double> drive_write(const std::filesystem::path& folder, platform::Fs& fs, const Now& now);

// The regular files below `root` as the read test takes them: walked with a stack without
// following links (hidden entries included, unlistable folders skipped), sized by `stat`
// following links, largest first, equal sizes in walk order.
std::vector<std::filesystem::path> source_read_order(const std::filesystem::path& root, platform::Fs& fs);

// Reads the files of `source_read_order` from the medium (each file's cached pages are dropped
// first, so a recently scanned card is not reported at memory speed) and answers the read rate;
// "Nothing to read on this source" when no byte could be read.
Result<double> source_read(const std::filesystem::path& root, platform::Fs& fs, const Now& now);

// The two tests on a blocking-pool thread, waited for; a crash answers "Speed test crashed: {}".
Result<double> drive_speed(std::filesystem::path folder, platform::Fs& fs, Now now = steady_now());
Result<double> source_speed(std::filesystem::path root, platform::Fs& fs, Now now = steady_now());

}  // namespace vedeve::speed
