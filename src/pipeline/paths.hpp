// Where a job's file lives: on a backup destination, in the hand-off folders, as the working copy
// and as a preview in the cache. Every part that comes from a job row or a file row is appended
// through one guarded join, so no stored name can lead a copy outside its destination root.
// Pure path computations (only `cards_on_disk` reads the disk); any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.hpp"
#include "media/kind.hpp"
#include "util/result.hpp"

namespace vedeve::pipeline {

namespace fs = std::filesystem;

// Appends "/"-separated relative parts below a base path. A part whose components include an
// empty one, "." or "..", or that is absolute, fails with "This file's target path isn't safe on
// the backup destination".
class GuardedPath {
public:
    explicit GuardedPath(fs::path base) : path_(std::move(base)) {}
    // Appends a folder part that may be absent: an empty text is skipped.
    Result<void> add_folder(std::string_view part);
    // Appends a file's relative path, which must hold at least one component.
    Result<void> add_file(std::string_view rel);
    const fs::path& path() const& { return path_; }
    fs::path path() && { return std::move(path_); }

private:
    Result<void> add(std::string_view part);
    fs::path path_;
};

// The card sub-folder name of a job that has a card number; none without one.
std::optional<std::string> card_folder_of(const db::JobRow& job);

// root / job folder / card folder / place folder / RAW or JPEG folder / target path.
Result<fs::path> placed_path(std::string_view root, const db::JobRow& job, std::string_view target,
                             std::optional<media::Kind> kind, const std::optional<std::string>& place);

// root / job folder / card folder / `folder`: a hand-off folder on the working drive.
Result<fs::path> handoff_folder(std::string_view root, const db::JobRow& job, std::string_view folder);

// The index of the job's working drive: the first destination that is not a cloud drive, unless
// the job is select-first. None when the working copy is the file on the source.
std::optional<std::size_t> working_destination(const std::vector<std::string>& destinations,
                                               const db::JobRow& job);

// The file's working copy: its placed path on the working drive, else the file on the source.
Result<fs::path> local_copy(const std::vector<std::string>& destinations, const db::JobRow& job,
                            std::string_view rel_path, std::string_view target,
                            std::optional<media::Kind> kind, const std::optional<std::string>& place);

// previews / job id / "{file id}.jpg", and "{file id}.base.jpg" for the base preview.
fs::path preview_file(const fs::path& previews, std::string_view job_id, std::int64_t file_id);
fs::path base_preview_file(const fs::path& previews, std::string_view job_id, std::int64_t file_id);

// The numbers of the entries named "Card {n}…" (any letter case) in root / job folder, in listing
// order; none when that folder cannot be listed.
std::vector<std::uint32_t> cards_on_disk(std::string_view root, std::string_view folder_name);

// The card number that an entry name gives, if any: "card" in any case, a single space, then a
// decimal u32 with an optional leading "+", then the end of the name or a space.
std::optional<std::uint32_t> card_number_of_name(std::string_view name);

}  // namespace vedeve::pipeline
