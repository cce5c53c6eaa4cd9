// ISO base media (MP4/QuickTime) readers for capture times: a one-level box search and the
// "mvhd" creation time. Each call reads only box headers and the first bytes of "mvhd" through
// the given descriptor; not shared between threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace vedeve::capture {

// The payload start and the end of the first box of `type` directly inside [start, end) of
// the open file `fd`, or none (also on a malformed header or a read error).
std::optional<std::pair<std::uint64_t, std::uint64_t>> find_box(int fd, std::uint64_t start, std::uint64_t end,
                                                                 const char (&type)[5]);

// The "mvhd" creation time of a video as Unix seconds, when it is strictly after 1990-01-01.
std::optional<std::int64_t> video_creation_time(const std::filesystem::path& path);

}  // namespace vedeve::capture
