/*
 * Finds one date for a file by trying sources in order and returning the first that gives one. A
 * photo goes through exif_route, where each reading fills a Found and from_found accepts it only
 * if it holds a date; a video gets its creation time. Both fall back to the modification time, so
 * read() always has an answer. Video and modification times pass through local_wall_clock, while
 * EXIF dates are taken as written.
 */
#include "capture/read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <vector>

#include "capture/clock.hpp"
#include "capture/file_head.hpp"
#include "capture/video.hpp"
#include "exif/container.hpp"
#include "exif/tiff.hpp"

namespace vedeve::capture {

namespace {

constexpr std::size_t kFirstTiffRead = 512 * 1024;
constexpr std::size_t kSecondTiffRead = 4 * 1024 * 1024;
constexpr std::size_t kRawScan = 256 * 1024;
constexpr int kMaxRawCandidates = 16;

std::atomic<std::uint64_t> g_reads{0};

// A camera name without a date counts as nothing: the caller moves on to its next reading and that
// name is dropped.
std::optional<Capture> from_found(const Found& found) {
    if (!found.date) return std::nullopt;
    return Capture{*found.date, Source::Exif, found.camera()};
}

// A tolerant reading of the first `limit` bytes of a TIFF-headed file.
std::optional<Capture> tiff_head(const std::filesystem::path& path, std::size_t limit) {
    auto bytes = read_head(path, limit);
    if (!bytes) return std::nullopt;
    Found found;
    if (auto parsed = exif::parse_tolerant(*bytes)) found.add(parsed->fields);
    return from_found(found);
}

// Embedded TIFF blocks in the first 256 KiB, folded into one accumulator.
std::optional<Capture> raw_scan(const std::filesystem::path& path) {
    auto bytes = read_head(path, kRawScan);
    if (!bytes) return std::nullopt;
    Found found;
    int matches = 0;
    std::span<const std::uint8_t> all(*bytes);
    for (std::size_t i = 0; i + 8 < all.size(); ++i) {
        if (!exif::is_tiff_header(all.data() + i)) continue;
        // A block that fails the strict parse adds nothing but still uses up one of the 16
        // candidates.
        if (auto fields = exif::parse_strict(all.subspan(i))) found.add(*fields);
        if (++matches >= kMaxRawCandidates) break;
        // Rank 0 is DateTimeOriginal, which no later block can replace. A missing make doesn't
        // prolong the scan, as camera() can use the model alone.
        if (found.date && found.rank == 0 && found.model) break;
    }
    return from_found(found);
}

std::optional<Capture> exif_route(const std::filesystem::path& path, bool raw) {
    Fd fd(path);
    if (!fd.ok()) return std::nullopt;
    std::uint8_t head[4];
    std::size_t have = 0;
    while (have < 4) {
        // pread takes its own offset, so after a short read or a signal the loop resumes at byte
        // `have` and the descriptor's position doesn't move.
        ssize_t got = ::pread(fd.get(), head + have, 4 - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    struct stat st {};
    bool sized = ::fstat(fd.get(), &st) == 0;
    if (have == 4 && exif::is_tiff_header(head) && sized) {
        if (auto c = tiff_head(path, kFirstTiffRead)) return c;
        // A file of 512 KiB or less was already covered by the first read, so the larger one is
        // tried only beyond that size.
        if (static_cast<std::uint64_t>(st.st_size) > kFirstTiffRead)
            if (auto c = tiff_head(path, kSecondTiffRead)) return c;
    }
    if (sized) {
        exif::FileSource src(fd.get(), static_cast<std::uint64_t>(st.st_size));
        auto fields = exif::read_container(src);
        // One broken directory (often the thumbnail's or a maker note) must not cost the photo
        // its date: the directories that do read still count.
        if (!fields) fields = exif::read_container_tolerant(src);
        if (fields) {
            Found found;
            found.add(*fields);
            if (auto c = from_found(found)) return c;
        }
    }
    if (raw) return raw_scan(path);
    return std::nullopt;
}

Capture by_modification_time(const std::filesystem::path& path) {
    struct stat st {};
    // A failed stat yields date 0 with the same Modified source, so the source alone doesn't tell
    // it from a real time.
    if (::stat(path.c_str(), &st) != 0) return Capture{0, Source::Modified, std::nullopt};
    // Whole seconds, rounded towards the past also before 1970 (tv_nsec is never negative).
    return Capture{local_wall_clock(static_cast<std::int64_t>(st.st_mtim.tv_sec)), Source::Modified, std::nullopt};
}

}  // namespace

Capture read(const std::filesystem::path& path, std::optional<media::Kind> kind) {
    g_reads.fetch_add(1, std::memory_order_relaxed);
    // Unsupported photos take the EXIF route too; other kinds, or none, go by the path's video
    // test.
    if (kind && (*kind == media::Kind::Jpeg || *kind == media::Kind::Raw || *kind == media::Kind::Unsupported)) {
        if (auto c = exif_route(path, *kind == media::Kind::Raw)) return *c;
        return by_modification_time(path);
    }
    if (media::is_video(path.string())) {
        if (auto t = video_creation_time(path)) return Capture{local_wall_clock(*t), Source::Video, std::nullopt};
    }
    return by_modification_time(path);
}

std::uint64_t reads_so_far() { return g_reads.load(std::memory_order_relaxed); }

}  // namespace vedeve::capture
