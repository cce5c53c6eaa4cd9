// The hand-off sort of a culled job: the working drive sorted into "Selects" and "Others" by the
// current cull decision, each RAW photo's XMP sidecar moved with it and written, the places
// recorded in the store, photo search told, and the status after the sort answered. A waiting job
// is left as it is; a job sent to Lightroom is never rearranged again. Moves never replace a file.
// Blocking; run on a blocking thread or the "cull-sort" thread. Takes no lock of its own; several
// sorts of one job may run at once, and a move that finds its target taken fails alone.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/records.hpp"
#include "error/error.hpp"
#include "handoff/status.hpp"
#include "pipeline/env.hpp"
#include "util/result.hpp"

namespace vedeve::handoff {

// Brings photo search's index of a job's Selects in step with the recorded places. Never fails
// towards the sort; thread-safe.
using SelectsSyncHook = std::function<void(db::Store&, const db::JobRow&)>;

// The process-wide hook every sort calls, synchronously, once the store has the new places.
// Empty until `set_selects_sync`; then set for good and read without a lock.
inline std::atomic<const SelectsSyncHook*> SELECTS_SYNC{nullptr};

// Installs the hook when none is installed yet; a later call changes nothing.
void set_selects_sync(SelectsSyncHook hook);

Result<HandoffStatus> sync(const pipeline::Env& env, const std::vector<std::string>& destinations,
                           const db::JobRow& job);

// What a move did beyond the photo: the sidecar that could not follow it, with the error.
struct Moved {
    std::optional<std::pair<std::filesystem::path, error::AppError>> sidecar_failure;
};

// Moves a photo to `to` (making its folder), never onto an existing file, and a RAW photo's XMP
// sidecar (any letter case of its extension; the name kept) with it unless the target has one.
// Both lie below the drive's `root`; a folder on either way down that is a symbolic link fails
// the move with "{path} is a link; VuskVedeve won't copy through it". Fails only when the photo
// did not move.
Result<Moved> move_file(const std::filesystem::path& root, const std::filesystem::path& from,
                        const std::filesystem::path& to, media::Kind kind,
                        platform::Fs& fs = platform::real_fs());

// The place a file moved to `to` has: "selects" inside the job's "Selects" folder on `root`,
// "others" inside its "Others" folder, none elsewhere.
std::optional<std::string> place_of(std::string_view root, const db::JobRow& job, const std::filesystem::path& to);

}  // namespace vedeve::handoff
