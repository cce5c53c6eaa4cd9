#include "handoff/sidecars.hpp"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <unordered_map>

#include "cull/view.hpp"
#include "db/store.hpp"
#include "media/orientation.hpp"
#include "pipeline/paths.hpp"
#include "platform/cache_write.hpp"
#include "xmp/merge.hpp"
#include "xmp/values.hpp"

namespace vedeve::handoff {
namespace {

namespace fs = std::filesystem;

// Only the head of a photo is read for its orientation.
constexpr std::size_t kOrientationBytes = 256 * 1024;

bool exists(platform::Fs& fs, const fs::path& path) { return fs.stat(path, false).has_value(); }

// Reads from `fd` until `limit` bytes or the end; the descriptor is closed.
platform::FsResult<std::string> read_to_end(platform::Fs& fs, int fd, std::size_t limit) {
    std::string out;
    std::array<char, 65536> buf;
    while (out.size() < limit) {
        auto n = fs.read(fd, buf.data(), std::min(buf.size(), limit - out.size()));
        if (!n) {
            if (n.error().code == EINTR) continue;
            (void)fs.close(fd);
            return Err(std::move(n).error());
        }
        if (*n == 0) break;
        out.append(buf.data(), *n);
    }
    (void)fs.close(fd);
    return out;
}

std::optional<std::uint8_t> file_orientation(platform::Fs& fs, const fs::path& photo) {
    auto fd = fs.open(photo, O_RDONLY, 0);
    if (!fd) return std::nullopt;
    auto head = read_to_end(fs, *fd, kOrientationBytes);
    if (!head) return std::nullopt;
    return media::container_orientation_value(
        {reinterpret_cast<const std::uint8_t*>(head->data()), head->size()});
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

// The new text of one photo's sidecar, or none when the existing one already says it all.
Result<std::optional<std::string>> sidecar_text(platform::Fs& fs, const fs::path& path, const xmp::Sidecar& sidecar) {
    auto fd = fs.open(path, O_RDONLY, 0);
    if (!fd) {
        if (fd.error().code == ENOENT) return std::optional<std::string>(xmp::new_document(sidecar));
        return Err(error::AppError(std::move(fd).error()));
    }
    auto existing = read_to_end(fs, *fd, SIZE_MAX);
    if (!existing) return Err(error::AppError(std::move(existing).error()));
    if (!valid_utf8(*existing)) return fail("This sidecar isn't valid XMP: it isn't UTF-8");
    auto merged = TRY(xmp::try_merge(*existing, sidecar));
    if (merged == *existing) return std::optional<std::string>();
    return std::optional<std::string>(std::move(merged));
}

Result<void> write_one(db::Store& store, const db::JobRow& job, const db::FileRow& file, const cull::CullPhoto& photo,
                       std::string_view root, platform::Fs& fs) {
    const auto photo_path = TRY(pipeline::placed_path(root, job, file.dest_rel.value_or(file.rel_path),
                                                      media::Kind::Raw, file.cull_place));
    auto sidecar = xmp::sidecar_of(photo, job);
    auto turns = store.rotate_of(job.id, file.id);
    sidecar.orientation = turned_orientation(file_orientation(fs, photo_path).value_or(1), turns ? *turns : 0);
    const auto path = sidecar_path(photo_path, fs);
    auto text = TRY(sidecar_text(fs, path, sidecar));
    if (!text) return {};
    auto written = platform::write_file_durably(
        fs, path, {reinterpret_cast<const std::uint8_t*>(text->data()), text->size()});
    if (!written) return Err(error::AppError(std::move(written).error()));
    return {};
}

}  // namespace

fs::path sidecar_path(const fs::path& photo, platform::Fs& fs) {
    fs::path exact = photo;
    exact.replace_extension("xmp");
    if (exists(fs, exact)) return exact;
    // Every other spelling of "xmp", upper case first, in a fixed order.
    for (int mask = 7; mask > 0; --mask) {
        std::string ext = ".";
        for (int bit = 2, i = 0; bit >= 0; --bit, ++i) {
            const char c = "xmp"[i];
            ext += (mask >> bit) & 1 ? static_cast<char>(c - 'a' + 'A') : c;
        }
        fs::path other = photo;
        other.replace_extension(ext);
        if (exists(fs, other)) return other;
    }
    return exact;
}

std::uint8_t turned_orientation(std::uint8_t file_orientation, std::uint8_t quarter_turns) {
    static constexpr std::uint8_t kTable[8][4] = {
        {1, 6, 3, 8}, {2, 7, 4, 5}, {3, 8, 1, 6}, {4, 5, 2, 7},
        {5, 2, 7, 4}, {6, 3, 8, 1}, {7, 4, 5, 2}, {8, 1, 6, 3},
    };
    const std::uint8_t row = file_orientation >= 1 && file_orientation <= 8 ? file_orientation - 1 : 0;
    return kTable[row][quarter_turns & 3];
}

void write_sidecars(db::Store& store, const db::JobRow& job, const std::vector<db::FileRow>& files,
                    const std::vector<cull::CullPhoto>& photos, std::string_view root,
                    std::vector<std::string>& problems, platform::Fs& fs) {
    std::unordered_map<std::int64_t, const cull::CullPhoto*> by_id;
    for (const auto& photo : photos) by_id.emplace(photo.id, &photo);
    for (const auto& file : files) {
        if (file.kind != media::Kind::Raw || !file.cull_place) continue;
        const auto photo = by_id.find(file.id);
        if (photo == by_id.end()) continue;
        if (auto done = write_one(store, job, file, *photo->second, root, fs); !done)
            problems.push_back(file.rel_path + ": couldn't write its XMP sidecar (" + done.error().display() + ")");
    }
}

}  // namespace vedeve::handoff
