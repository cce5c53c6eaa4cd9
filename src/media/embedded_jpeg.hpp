// The search for the JPEG previews a camera embeds in its RAW files, over the file's bytes alone
// (no container parsing, so it works for every RAW format). Pure; safe on many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vedeve::media {

// A JPEG inside a larger buffer: from its start-of-image marker to just past its end-of-image one.
struct ByteRange {
    std::size_t start = 0;
    std::size_t end = 0;

    bool operator==(const ByteRange&) const = default;
};

// The largest complete embedded JPEG (by width × height; the earlier one on a tie) whose longer
// side is at least 640 px, or none.
std::optional<ByteRange> find_embedded_jpeg(std::span<const std::uint8_t> bytes);

}  // namespace vedeve::media
