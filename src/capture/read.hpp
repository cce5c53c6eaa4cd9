// Reading a file's capture record: EXIF for JPEG, RAW and recognised-but-undecoded photos
// (TIFF-headed files first with bounded tolerant reads, then the container reader, then a scan
// of a RAW's first 256 KiB for embedded TIFF blocks), the "mvhd" time for videos, otherwise the
// modification time. Never fails. Keeps no shared state besides a read counter; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "capture/record.hpp"
#include "media/kind.hpp"

namespace vedeve::capture {

Capture read(const std::filesystem::path& path, std::optional<media::Kind> kind);

// How many times `read` has run in this process; lets tests prove that cached facts were used.
std::uint64_t reads_so_far();

}  // namespace vedeve::capture
