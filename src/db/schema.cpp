#include "db/schema.hpp"

namespace vedeve::db::schema {

const char* const create_tables = R"sql(
CREATE TABLE IF NOT EXISTS jobs (
    id TEXT PRIMARY KEY,
    created_at TEXT NOT NULL,
    source TEXT NOT NULL,
    source_label TEXT NOT NULL,
    folder_name TEXT NOT NULL,
    gallery_id TEXT NOT NULL,
    gallery_title TEXT NOT NULL,
    status TEXT NOT NULL,
    first_visible_at TEXT,
    preview_long_edge INTEGER NOT NULL,
    preview_quality INTEGER NOT NULL,
    pair_mode TEXT NOT NULL DEFAULT 'both',
    raw_folder TEXT,
    jpeg_folder TEXT,
    target_collection_id TEXT,
    server TEXT,
    workspace_id TEXT
);
CREATE TABLE IF NOT EXISTS destinations (
    job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
    idx INTEGER NOT NULL,
    path TEXT NOT NULL,
    role TEXT NOT NULL DEFAULT 'full',
    PRIMARY KEY (job_id, idx)
);
CREATE TABLE IF NOT EXISTS files (
    job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
    id INTEGER NOT NULL,
    rel_path TEXT NOT NULL,
    dest_rel TEXT,
    size INTEGER NOT NULL,
    kind TEXT NOT NULL,
    source_hash TEXT,
    preview_status TEXT NOT NULL,
    preview_path TEXT,
    preview_error TEXT,
    upload_status TEXT NOT NULL,
    asset_id TEXT,
    upload_error TEXT,
    uploaded_at TEXT,
    video_status TEXT NOT NULL DEFAULT 'n/a',
    video_id TEXT,
    video_upload_url TEXT,
    video_upload_stream TEXT,
    video_sent INTEGER NOT NULL DEFAULT 0,
    video_error TEXT,
    video_upgrade_url TEXT,
    PRIMARY KEY (job_id, id)
);
CREATE TABLE IF NOT EXISTS copies (
    job_id TEXT NOT NULL,
    file_id INTEGER NOT NULL,
    dest_idx INTEGER NOT NULL,
    status TEXT NOT NULL,
    error TEXT,
    PRIMARY KEY (job_id, file_id, dest_idx),
    FOREIGN KEY (job_id, file_id) REFERENCES files(job_id, id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS originals (
    job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
    key TEXT NOT NULL,
    file_id INTEGER,
    rel_path TEXT NOT NULL,
    path TEXT NOT NULL DEFAULT '',
    original_id TEXT,
    upload_id TEXT,
    part_size INTEGER,
    expires_at TEXT,
    status TEXT NOT NULL DEFAULT 'pending',
    sha256 TEXT,
    size INTEGER,
    error TEXT,
    upgrade_url TEXT,
    restarts INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (job_id, key)
);
CREATE TABLE IF NOT EXISTS original_parts (
    job_id TEXT NOT NULL,
    key TEXT NOT NULL,
    n INTEGER NOT NULL,
    etag TEXT NOT NULL,
    PRIMARY KEY (job_id, key, n),
    FOREIGN KEY (job_id, key) REFERENCES originals(job_id, key) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS cull_signals (
    job_id TEXT NOT NULL,
    file_id INTEGER NOT NULL,
    captured_at INTEGER NOT NULL,
    sharp REAL NOT NULL,
    peak REAL NOT NULL,
    face_sharp REAL,
    embedding BLOB,
    model TEXT,
    faces TEXT,
    camera TEXT,
    width INTEGER,
    height INTEGER,
    lens TEXT,
    focal_mm REAL,
    f_number REAL,
    exposure TEXT,
    iso INTEGER,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (job_id, file_id),
    FOREIGN KEY (job_id, file_id) REFERENCES files(job_id, id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

const char* const create_indexes = R"sql(
CREATE INDEX IF NOT EXISTS files_video_status ON files(video_status);
CREATE INDEX IF NOT EXISTS files_cull_status ON files(cull_status);
CREATE INDEX IF NOT EXISTS files_job_progress ON files(job_id, upload_status, preview_status, video_status,
    cull_status, size, video_sent);
CREATE INDEX IF NOT EXISTS files_job_preview ON files(job_id, preview_status);
CREATE INDEX IF NOT EXISTS files_job_video ON files(job_id, video_status);
CREATE INDEX IF NOT EXISTS copies_job_destination ON copies(job_id, dest_idx, status);
CREATE INDEX IF NOT EXISTS copies_job_status ON copies(job_id, status);
)sql";

const std::vector<TableMigrations>& migrations() {
    static const std::vector<TableMigrations> lists{
        {"jobs",
         {{"pair_mode", "TEXT NOT NULL DEFAULT 'both'"},
          {"raw_folder", "TEXT"},
          {"jpeg_folder", "TEXT"},
          {"target_collection_id", "TEXT"},
          {"review", "INTEGER NOT NULL DEFAULT 0"},
          {"server", "TEXT"},
          {"workspace_id", "TEXT"},
          {"filters", "TEXT"},
          {"job_number", "TEXT"},
          {"job_name", "TEXT"},
          {"card_number", "INTEGER"},
          {"card_name", "TEXT"},
          {"card_folder_name", "TEXT"},
          {"active_ms", "INTEGER NOT NULL DEFAULT 0"},
          {"cull", "INTEGER NOT NULL DEFAULT 0"},
          {"originals", "TEXT NOT NULL DEFAULT 'off'"},
          {"originals_hold_error", "TEXT"},
          {"originals_hold_upgrade_url", "TEXT"},
          {"handoff_at", "TEXT"},
          {"cull_started_at", "TEXT"},
          {"cull_scored_at", "TEXT"},
          {"cull_done_at", "TEXT"},
          {"hidden_at", "TEXT"},
          {"select_first", "INTEGER NOT NULL DEFAULT 0"},
          {"selects_copy_at", "TEXT"}}},
        {"files",
         {{"face_count", "INTEGER"},
          {"dest_rel", "TEXT"},
          {"rotate", "INTEGER NOT NULL DEFAULT 0"},
          {"straighten", "REAL NOT NULL DEFAULT 0"},
          {"eyes_closed_count", "INTEGER"},
          {"eyes_closed_main", "INTEGER"},
          {"video_status", "TEXT NOT NULL DEFAULT 'n/a'"},
          {"video_id", "TEXT"},
          {"video_upload_url", "TEXT"},
          {"video_upload_stream", "TEXT"},
          {"video_sent", "INTEGER NOT NULL DEFAULT 0"},
          {"video_error", "TEXT"},
          {"video_upgrade_url", "TEXT"},
          {"cull_status", "TEXT NOT NULL DEFAULT 'n/a'"},
          {"cull_error", "TEXT"},
          {"cull_override", "TEXT"},
          {"judge_moment", "TEXT"},
          {"judge_people", "INTEGER"},
          {"judge_keep", "INTEGER"},
          {"judge_issues", "TEXT"},
          {"judge_why", "TEXT"},
          {"judge_model", "TEXT"},
          {"judge_status", "TEXT"},
          {"cull_place", "TEXT"}}},
        {"destinations", {{"role", "TEXT NOT NULL DEFAULT 'full'"}}},
        {"cull_signals",
         {{"faces", "TEXT"},
          {"camera", "TEXT"},
          {"width", "INTEGER"},
          {"height", "INTEGER"},
          {"lens", "TEXT"},
          {"focal_mm", "REAL"},
          {"f_number", "REAL"},
          {"exposure", "TEXT"},
          {"iso", "INTEGER"}}},
    };
    return lists;
}

}  // namespace vedeve::db::schema
