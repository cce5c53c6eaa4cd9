// Row records of the job store: what job creation takes (NewJob, NewFile) and what the store's
// reads give back (JobRow and the list rows). Plain values, copied freely between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filter/filters.hpp"
#include "media/kind.hpp"

namespace vedeve {

// The separate RAW and JPEG folder names of a job request; a job has both or neither.
struct SplitFolders {
    std::string raw;
    std::string jpeg;
    bool operator==(const SplitFolders&) const = default;
};

}  // namespace vedeve

namespace vedeve::db {

// Which RAW files of a job are archived in the gallery as RAW originals.
class OriginalsMode {
public:
    enum Value : std::uint8_t { Off, Full, Split, Selects };
    constexpr OriginalsMode(Value v = Off) : v_(v) {}
    constexpr operator Value() const { return v_; }
    // "full", "split" and "selects" exactly; every other text, "off" included, is off.
    static OriginalsMode parse(std::string_view text);
    std::string_view text() const;

private:
    Value v_;
};

// A destination receives every file (full) or only the hand-off's Selects (selects).
class DestinationRole {
public:
    enum Value : std::uint8_t { Full, Selects };
    constexpr DestinationRole(Value v = Full) : v_(v) {}
    constexpr operator Value() const { return v_; }
    // Exactly "selects" is selects; any other text is full.
    static DestinationRole parse(std::string_view text);
    std::string_view text() const;

private:
    Value v_;
};

// Why a link of a folder source was left out of its job.
inline constexpr const char* kSkippedLinkReason = "A link to a place outside the chosen folder · not copied";

struct NewJob {
    std::string id;
    std::string source;
    std::string source_label;
    std::string folder_name;
    std::vector<std::string> destinations;
    std::vector<DestinationRole> roles;  // by destination position; missing entries are full
    std::optional<std::pair<std::string, std::string>> gallery;  // id, title
    std::optional<std::string> target_collection_id;
    std::uint32_t preview_long_edge = 0;
    std::uint8_t preview_quality = 0;
    std::string pair_mode = "both";
    std::optional<SplitFolders> split_folders;
    bool review = false;
    bool cull = false;
    bool select_first = false;
    OriginalsMode originals;
    filter::Filters filters;
    std::optional<std::string> job_number;
    std::optional<std::string> job_name;
    std::optional<std::uint32_t> card_number;
    std::optional<std::string> card_folder;
    // The source's links that lead outside it, skipped rather than copied; listed with the job's
    // problems.
    std::vector<std::string> skipped_links;
};

struct NewFile {
    std::string rel_path;
    std::optional<std::string> dest_rel;
    std::uint64_t size = 0;
    std::optional<media::Kind> kind;  // none is stored as "other", a file no worker handles
    std::optional<std::uint32_t> face_count;
    bool paired = false;
};

struct JobRow {
    std::string id;
    std::string created_at;
    std::string source;
    std::string source_label;
    std::string folder_name;
    std::string gallery_id;
    std::string gallery_title;
    std::optional<std::string> target_collection_id;
    std::string status;
    std::optional<std::string> first_visible_at;
    std::uint32_t preview_long_edge = 0;
    std::uint8_t preview_quality = 0;
    std::optional<SplitFolders> split_folders;
    bool review = false;
    filter::Filters filters;
    std::optional<std::string> job_number;
    std::optional<std::string> job_name;
    std::optional<std::uint32_t> card_number;
    std::optional<std::string> card_name;
    std::optional<std::string> card_folder_name;
    bool cull = false;
    OriginalsMode originals;
    bool select_first = false;
};

// One unfinished job of the resume list.
struct JobSummary {
    std::string id;
    std::string created_at;
    std::string source_label;
    std::string gallery_title;
    std::string status;
    std::optional<std::string> job_number;
    std::optional<std::string> job_name;
};

// One job of the history with its per-job counts.
struct JobHistoryEntry {
    std::string id;
    std::string created_at;
    std::string source_label;
    std::string gallery_id;
    std::string gallery_title;
    std::string status;
    std::optional<std::string> job_number;
    std::optional<std::string> job_name;
    std::int64_t files = 0;
    std::int64_t destinations = 0;  // role exactly "full"
    std::int64_t verified = 0;
    std::int64_t published = 0;
    std::int64_t failed = 0;
};

// A job folder name and card number already used on a destination.
struct ClaimedFolder {
    std::string folder_name;
    std::optional<std::uint32_t> card_number;
    bool operator==(const ClaimedFolder&) const = default;
};

struct DestinationEntry {
    std::int64_t idx = 0;
    std::string path;
    DestinationRole role;
};

struct DestinationProgress {
    std::int64_t idx = 0;
    std::string path;
    DestinationRole role;
    std::int64_t verified = 0;
    std::int64_t failed = 0;
    std::int64_t total = 0;
    std::int64_t bytes_left = 0;
};

struct FileRow {
    std::int64_t id = 0;
    std::string rel_path;
    std::optional<media::Kind> kind;
    std::string preview_status;
    std::optional<std::string> preview_path;
    std::string upload_status;
    std::optional<std::string> dest_rel;
    std::string cull_status;
    std::optional<std::string> cull_place;
    std::uint64_t size = 0;
};

// The user's edits of one photo from review: quarter turns clockwise and the level angle in degrees.
struct FileEdits {
    std::uint8_t rotate = 0;
    double straighten = 0;
};

// What the account's plan allows for videos.
enum class VideoPlan { Allowed, Held, Off };

}  // namespace vedeve::db
