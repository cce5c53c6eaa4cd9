/*
 * Answers a request for a large JPEG from the file on disk, or renders it and moves it into place.
 * The store supplies the job, the photo and its rotation, which together with the limited edge
 * decide the path. A lock keyed by that path then covers the lookup, the render and the rename.
 * The JPEG is written and closed under a temporary name in the same folder first, so the final
 * name doesn't show a half-written file.
 */
#include "cull/large_preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "db/store.hpp"
#include "media/preview.hpp"
#include "pipeline/paths.hpp"
#include "platform/cache_write.hpp"
#include "util/keyed_locks.hpp"

namespace vedeve::cull {
namespace {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> renders{0};

// One mutex per preview being looked up or rendered, shared by the requests for that preview.
util::KeyedLocks& key_locks() {
    static auto* locks = new util::KeyedLocks("large previews");  // lives for the process; never destroyed
    return *locks;
}

bool regular_file(platform::Fs& fs, const fs::path& path) {
    auto st = fs.stat(path, true);
    return st && S_ISREG(st->st_mode);
}

}  // namespace

std::uint32_t clamp_large_edge(std::uint64_t edge) {
    // Limited while still 64 bits wide: 4294967296 becomes 5120, whereas narrowing first would
    // make it 0 and then 320.
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(edge, kLargeEdgeMin, kLargeEdgeMax));
}

std::uint64_t large_preview_renders() { return renders.load(); }

Result<fs::path> large_preview(db::Store& store, const fs::path& previews, std::string_view job_id,
                               std::int64_t file_id, std::uint64_t edge, platform::Fs& fs) {
    const db::JobRow job = TRY(store.job(job_id));
    const auto file = TRY(store.file(job_id, file_id));
    if (!file) return fail("Unknown photo");
    // Keeps the turns within 0 to 3, so rotations that look the same share one file: 5 turns
    // become 1.
    const std::uint8_t turns = TRY(store.rotate_of(job_id, file_id)) & 3;
    const std::uint32_t side = clamp_large_edge(edge);

    const fs::path folder = previews / job_id / "large";
    // Edge and rotation are part of the name, so changing either leads to another file instead of
    // an outdated one. Photo 12 at edge 2000 with one turn is stored as "12_2000_r1.jpg".
    const std::string stem = std::to_string(file_id) + "_" + std::to_string(side) + "_r" + std::to_string(turns);
    const fs::path final_path = folder / (stem + ".jpg");
    const fs::path temporary = folder / (stem + ".tmp");

    // Requests for this preview take turns from here: the second finds the first's file.
    const auto key_lock = key_locks().of(final_path.string());
    // Declared after `key_lock`, so the mutex is unlocked before the handle to it is given up.
    std::lock_guard hold(*key_lock);
    if (regular_file(fs, final_path)) return final_path;

    // Looked up after the cache check, so a finished preview is answered without finding the
    // photo's working copy.
    const auto destinations = TRY(store.destinations(job_id));
    const fs::path photo = TRY(pipeline::local_copy(destinations, job, file->rel_path,
                                                    file->dest_rel.value_or(file->rel_path), file->kind,
                                                    file->cull_place));
    // Counted before decoding, so a render that then fails is included.
    ++renders;
    auto rendered = TRY(media::render_preview(photo.string(), file->kind, side, kLargeQuality, 0.0f, turns));
    if (auto made = platform::create_folders(fs, folder); !made) return fail(std::move(made).error());
    // Created or truncated: a temporary file an earlier attempt left is written over.
    auto opened = fs.open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (!opened) return fail(std::move(opened).error());
    if (auto written = platform::write_and_close(fs, *opened, rendered.jpeg); !written)
        return fail(std::move(written).error());
    if (auto placed = place_large_preview(fs, temporary, final_path); !placed) return fail(std::move(placed).error());
    return final_path;
}

platform::FsResult<void> place_large_preview(platform::Fs& fs, const std::filesystem::path& temporary,
                                             const std::filesystem::path& final_path) {
    auto renamed = fs.rename(temporary, final_path);
    if (renamed) return {};
    return recover_preview_rename(fs, final_path, temporary, std::move(renamed).error());
}

platform::FsResult<void> recover_preview_rename(platform::Fs& fs, const std::filesystem::path& final_path,
                                                const std::filesystem::path& temporary, error::IoError rename_error) {
    auto there = fs.stat(final_path, true);
    // The caller gets the rename's error even when the lookup failed too, since that is the step
    // that went wrong first.
    if (!there || !S_ISREG(there->st_mode)) return Err(std::move(rename_error));
    (void)fs.unlink(temporary);
    return {};
}

}  // namespace vedeve::cull
