/*
 * Scans a byte buffer for complete JPEG streams and keeps the one with the largest area. At each
 * position walk follows the marker segments from start to end of image, taking the dimensions from
 * the frame header on the way. The search then jumps past a stream that was complete, or moves on
 * one byte when there was none, so damaged or unrelated data only costs time.
 */
#include "media/embedded_jpeg.hpp"

#include <algorithm>

namespace vedeve::media {

namespace {

constexpr std::uint32_t kMinLongSide = 640;

struct Candidate {
    std::size_t eoi = 0;  // position of the FF of the end-of-image marker
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

bool is_restart(std::uint8_t code) { return code >= 0xD0 && code <= 0xD7; }

// C4, C8 and CC lie in the same range but are not frame headers (C4 holds Huffman tables), so
// reading dimensions from them would give nonsense.
bool is_start_of_frame(std::uint8_t code) {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 8 | b[at + 1];
}

// Walks the marker structure of a JPEG starting at `p`; none when it is not one or is cut off.
std::optional<Candidate> walk(std::span<const std::uint8_t> b, std::size_t p) {
    const std::size_t n = b.size();
    if (p + 2 >= n || b[p] != 0xFF || b[p + 1] != 0xD8 || b[p + 2] != 0xFF) return std::nullopt;
    Candidate found;
    std::size_t pos = p + 2;
    for (;;) {
        if (pos + 1 >= n || b[pos] != 0xFF) return std::nullopt;
        const std::uint8_t code = b[pos + 1];
        // A marker may be preceded by extra FF fill bytes; step over one at a time.
        if (code == 0xFF) {
            pos += 1;
            continue;
        }
        // These markers stand alone, with no length field to read.
        if (code == 0x01 || is_restart(code)) {
            pos += 2;
            continue;
        }
        if (code == 0xD9) {
            found.eoi = pos;
            return found;
        }
        if (pos + 3 >= n) return std::nullopt;
        const std::uint32_t length = be16(b, pos + 2);
        if (length < 2) return std::nullopt;
        if (is_start_of_frame(code)) {
            // Height sits at offsets 5 and 6 and width at 7 and 8, after marker, length and
            // precision byte, so offset 8 must exist.
            if (pos + 8 >= n) return std::nullopt;
            found.height = be16(b, pos + 5);
            found.width = be16(b, pos + 7);
        }
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16
        // ends at 20. A length running past the buffer is caught by the next bounds check.
        pos += 2 + length;
        if (code != 0xDA) continue;
        // Entropy-coded data: stuffed bytes and restart markers belong to it.
        for (;;) {
            if (pos >= n) return std::nullopt;
            if (b[pos] != 0xFF) {
                ++pos;
                continue;
            }
            if (pos + 1 >= n) return std::nullopt;
            const std::uint8_t next = b[pos + 1];
            if (next == 0x00 || is_restart(next)) {
                pos += 2;
            } else if (next == 0xFF) {
                pos += 1;
            } else {
                // A real marker ends the scan; pos stays on it for the outer loop, which lets
                // files with several scans continue.
                break;
            }
        }
    }
}

}  // namespace

std::optional<ByteRange> find_embedded_jpeg(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    if (n < 4) return std::nullopt;
    std::optional<ByteRange> best;
    std::uint32_t best_area = 0;
    std::size_t p = 0;
    for (;;) {
        auto candidate = walk(bytes, p);
        if (candidate && candidate->width != 0 && candidate->height != 0) {
            // Both sides come from 16-bit fields, so the product is at most 65535 x 65535 and fits
            // in 32 bits.
            const std::uint32_t area = candidate->width * candidate->height;
            if (std::max(candidate->width, candidate->height) >= kMinLongSide && (!best || area > best_area)) {
                best = ByteRange{p, candidate->eoi + 2};
                best_area = area;
            }
            // A complete JPEG is passed over whole, thumbnails in its own segments included.
            if (candidate->eoi + 5 >= n) break;
            p = candidate->eoi + 2;
        } else {
            // Goes on only while at least four bytes would remain. The single step also finds an
            // intact JPEG lying inside a broken one.
            if (p + 4 >= n) break;
            ++p;
        }
    }
    return best;
}

}  // namespace vedeve::media
