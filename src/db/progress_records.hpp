// Records of a job's progress as the store computes them: counters, problems, review items,
// videos and RAW originals. Plain values, copied freely between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/records.hpp"

namespace vedeve::db {

// Twenty counters over a job's files, in their JSON order.
struct Counts {
    std::int64_t total_files = 0;
    std::int64_t photos = 0;
    std::int64_t previews_done = 0;
    std::int64_t previews_failed = 0;
    std::int64_t unsupported = 0;
    std::int64_t uploads_done = 0;
    std::int64_t uploads_failed = 0;
    std::int64_t paired = 0;
    std::int64_t review_waiting = 0;
    std::int64_t plan_held = 0;
    std::int64_t videos = 0;
    std::int64_t videos_ready = 0;
    std::int64_t videos_processing = 0;
    std::int64_t videos_failed = 0;
    std::int64_t videos_held = 0;
    std::int64_t video_bytes = 0;
    std::int64_t video_bytes_sent = 0;
    std::int64_t cull_done = 0;
    std::int64_t cull_waiting = 0;
    std::int64_t cull_failed = 0;
    bool operator==(const Counts&) const = default;
};

// One problem of a job.
struct Attention {
    std::int64_t file_id = 0;  // 0 for a problem of the whole job
    std::string rel_path;      // the job folder name for a problem of the whole job
    std::string stage;         // backup, preview, upload, video, unsupported, plan, originals
    std::string reason;
    std::optional<std::int64_t> dest_idx;
    bool preview_live = false;
    std::optional<std::string> upgrade_url;
};

// One photo of the review list.
struct ReviewItem {
    std::int64_t file_id = 0;
    std::string name;
    std::optional<std::string> preview_path;
    std::optional<std::string> base_path;  // filled in by the review commands
    bool approved = false;
    std::uint8_t rotate = 0;
    float straighten = 0;
};

// One video of the progress view.
struct VideoItem {
    std::int64_t file_id = 0;
    std::string rel_path;
    std::string status;
    std::int64_t bytes = 0;
    std::int64_t sent = 0;
};

// What the video publisher needs to upload or resume one video.
struct VideoRow {
    std::string rel_path;
    std::int64_t size = 0;
    std::optional<std::string> video_upload_url;
    std::optional<std::string> video_upload_stream;
    std::optional<std::string> dest_rel;
};

// One RAW original as the uploader resumes it.
struct OriginalRow {
    std::string path;
    std::optional<std::string> original_id;
    std::optional<std::int64_t> part_size;
    std::optional<std::string> expires_at;
    std::string status;
    std::int64_t restarts = 0;
    std::string sha256;     // "" when not stored
    std::int64_t size = 0;  // 0 when not stored
};

struct OriginalsProgress {
    OriginalsMode mode;
    std::int64_t total = 0;
    std::int64_t uploaded = 0;
    std::int64_t pending = 0;
    std::int64_t held = 0;
    std::int64_t failed = 0;
    std::optional<std::string> message;
};

}  // namespace vedeve::db
