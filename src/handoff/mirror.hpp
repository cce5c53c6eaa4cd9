// The selects mirror: keeps every selects-only destination of a culled job in step with the cull
// decision. Each select missing there gets a verified copy (from the sorted working copy, or from
// the card for a select-first job) with its XMP sidecar; a photo that stopped being a select moves
// to "Unselected" on that drive, and back into "Selects" once it is a select again. For a
// select-first job the job's final status is recomputed after each pass.
//
// `spawn_mirror` runs the passes on one detached thread "cull-mirror" per job, registered in the
// Env's `handoff::Mirror` table; it may be called from any thread and never blocks on the work.
// The other functions block on the store and the file system: call them on that thread or in
// tests. Errors of a pass are dropped: the copy records and the job's status are the outcome.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cull/view.hpp"
#include "db/records.hpp"
#include "error/error.hpp"
#include "pipeline/destination_check.hpp"
#include "pipeline/env.hpp"
#include "platform/fs.hpp"
#include "util/result.hpp"

namespace vedeve::handoff {

// Where a select is copied from: the sorted working copy on `drive`, or, for a select-first job
// (no drive), the original on the card, whose sidecar is written from `view`.
struct Source {
    db::JobRow job;
    std::optional<std::string> drive;
    std::optional<cull::CullView> view;

    // Brings the file's XMP sidecar to the destination at `root` beside the select: the working
    // drive's sidecar of a RAW select copied across (replacing the destination's as a whole), or,
    // from the view, the sidecar written there for this one file.
    Result<void> sidecar(db::Store& store, std::string_view root, const db::FileRow& file, std::string_view rel,
                         platform::Fs& fs = platform::real_fs()) const;
};

// The texts a mirror copy fails with.
inline constexpr std::string_view kNoOriginalChecksum = "No original checksum was recorded for this photo.";
inline constexpr std::string_view kNotTheOriginal = "The copy did not match the original checksum.";
inline constexpr std::string_view kSelectsReadBack = "Checksum mismatch after writing the Selects copy.";
inline constexpr std::string_view kAlreadyUnselected = "A file is already at Unselected";

// Copies one select into "Selects" on the destination at `root` (index `idx`) and records the
// outcome: "verified", or "failed" with the error's text. A source that is not there records
// nothing. `destination`, when given, is checked before anything is written and again before the
// copy takes its name. Only a store error is returned.
Result<void> copy_selected(db::Store& store, const Source& source, std::string_view root, std::int64_t idx,
                           const db::FileRow& file, std::string_view rel,
                           const pipeline::DestinationCheck* destination = nullptr,
                           platform::Fs& fs = platform::real_fs());

// One pass over the job's selects-only destinations. A store error while reading or recording a
// copy ends it.
Result<void> mirror_pass(const pipeline::Env& env, const std::vector<std::string>& destinations,
                         const db::JobRow& job);

// Starts the job's mirror thread, or asks the running one for one more pass. Returns at once.
void spawn_mirror(const pipeline::Env& env, const std::vector<std::string>& destinations, const db::JobRow& job);

}  // namespace vedeve::handoff
