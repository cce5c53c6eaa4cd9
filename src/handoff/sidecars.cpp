#include "handoff/sidecars.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <set>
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
// A sidecar is a few kilobytes; a larger file is no sidecar the merge should hold in memory.
constexpr std::size_t kSidecarLimit = 4 * 1024 * 1024;
// A temporary file of a sidecar write that no writer has touched for this long was left by one
// that stopped (a crash, a pulled drive): a write takes well under a second.
constexpr auto kStaleTemporary = std::chrono::hours(1);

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

// The new text of one photo's sidecar (none when the existing one already says it all), and the
// permission bits of the file it replaces.
struct SidecarText {
    std::optional<std::string> text;
    std::optional<mode_t> mode;
};

Result<void> refuse_kind(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return fail("This sidecar is a symbolic link; it was left as it is");
    if (!S_ISREG(st.st_mode)) return fail("This sidecar isn't a regular file; it was left as it is");
    if (static_cast<std::uint64_t>(st.st_size) > kSidecarLimit)
        return fail("This sidecar is larger than 4 MiB; it was left as it is");
    return {};
}

// The sidecar name is read without following a link (it could point anywhere, and the merged copy
// would land beside the photo) and without waiting on a pipe or a device.
Result<SidecarText> sidecar_text(platform::Fs& fs, const fs::path& path, const xmp::Sidecar& sidecar) {
    if (auto st = fs.stat(path, false)) {
        TRY(refuse_kind(*st));
    } else if (st.error().code == ENOENT) {
        return SidecarText{xmp::new_document(sidecar), std::nullopt};
    }
    auto fd = fs.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (!fd) {
        if (fd.error().code == ENOENT) return SidecarText{xmp::new_document(sidecar), std::nullopt};
        if (fd.error().code == ELOOP) return fail("This sidecar is a symbolic link; it was left as it is");
        return Err(error::AppError(std::move(fd).error()));
    }
    auto st = fs.fstat(*fd);
    if (!st) {
        (void)fs.close(*fd);
        return Err(error::AppError(std::move(st).error()));
    }
    if (auto refused = refuse_kind(*st); !refused) {
        (void)fs.close(*fd);
        return Err(std::move(refused).error());
    }
    auto existing = read_to_end(fs, *fd, kSidecarLimit + 1);
    if (!existing) return Err(error::AppError(std::move(existing).error()));
    if (existing->size() > kSidecarLimit) return fail("This sidecar is larger than 4 MiB; it was left as it is");
    if (!valid_utf8(*existing)) return fail("This sidecar isn't valid XMP: it isn't UTF-8");
    auto merged = TRY(xmp::try_merge(*existing, sidecar));
    const mode_t mode = st->st_mode & 0777;
    if (merged == *existing) return SidecarText{std::nullopt, mode};
    return SidecarText{std::move(merged), mode};
}

// The name of a sidecar write's temporary file: ".tmp" and 6 letters or digits.
bool temporary_name(const std::string& name) {
    if (name.size() != 10 || !name.starts_with(".tmp")) return false;
    return std::all_of(name.begin() + 4, name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// Removes the temporary files that sidecar writes in `folder` left behind: regular files of that
// name, the process's own, untouched for an hour. Never fails: a file that stays is no harm.
void remove_stale_temporaries(platform::Fs& fs, const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
    if (ec) return;
    const auto now = std::chrono::system_clock::now();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const auto path = it->path();
        if (!temporary_name(path.filename().string())) continue;
        auto st = fs.stat(path, false);
        if (!st || !S_ISREG(st->st_mode) || st->st_uid != ::geteuid()) continue;
        const auto modified = std::chrono::system_clock::from_time_t(st->st_mtim.tv_sec);
        if (now - modified < kStaleTemporary) continue;
        (void)fs.unlink(path);
    }
}

Result<void> write_one(db::Store& store, const db::JobRow& job, const db::FileRow& file, const cull::CullPhoto& photo,
                       std::string_view root, platform::Fs& fs, std::set<fs::path>& cleaned) {
    const auto photo_path = TRY(pipeline::placed_path(root, job, file.dest_rel.value_or(file.rel_path),
                                                      media::Kind::Raw, file.cull_place));
    auto sidecar = xmp::sidecar_of(photo, job);
    auto turns = store.rotate_of(job.id, file.id);
    sidecar.orientation = turned_orientation(file_orientation(fs, photo_path).value_or(1), turns ? *turns : 0);
    const auto path = sidecar_path(photo_path, fs);
    auto [text, mode] = TRY(sidecar_text(fs, path, sidecar));
    if (!text) return {};
    if (cleaned.insert(path.parent_path()).second) remove_stale_temporaries(fs, path.parent_path());
    auto written = platform::write_file_durably(
        fs, path, {reinterpret_cast<const std::uint8_t*>(text->data()), text->size()}, mode);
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
    std::set<fs::path> cleaned;  // folders whose stale temporary files are gone
    for (const auto& file : files) {
        if (file.kind != media::Kind::Raw || !file.cull_place) continue;
        const auto photo = by_id.find(file.id);
        if (photo == by_id.end()) continue;
        if (auto done = write_one(store, job, file, *photo->second, root, fs, cleaned); !done)
            problems.push_back(file.rel_path + ": couldn't write its XMP sidecar (" + done.error().display() + ")");
    }
}

}  // namespace vedeve::handoff
