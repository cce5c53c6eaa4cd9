// db::Store: the job database "vedeve.db" — one SQLite connection behind one labelled lock
// ("store mutex poisoned"), shared by reference counting. Every operation takes the lock for its
// whole duration (set_cull_status excepted, per step); other modules run their own statements on
// the same connection through `lock()`. The progress reads (counts, problems, destination
// progress, video items and notice, originals progress) use a second, read-only connection under
// its own lock, so they never wait for a writer nor make one wait. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "db/cull_records.hpp"
#include "db/progress_records.hpp"
#include "db/records.hpp"
#include "face/analysis.hpp"
#include "db/sqlite.hpp"
#include "util/sync.hpp"

namespace vedeve::db {

// The current UTC time as stored: "2024-05-01T09:30:00Z".
std::string now();

// The yes/no settings and their defaults when missing or unreadable.
enum class Flag { AutoUpdate, PeopleDetection, PeopleAutoScan, CullDefault };
std::string_view flag_key(Flag flag);

class Store {
public:
    using Lock = util::Guarded<Connection>::Lock;

    // Opens (creating) the database, sets the pragmas, creates the schema, adds missing columns
    // and creates the indexes.
    static Result<std::shared_ptr<Store>> open(const std::string& path);

    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The locked connection, for statements of other modules.
    Lock lock() { return conn_.lock(); }
    // The locked read-only connection of the progress reads: it waits for other readers only,
    // never for the writer. The one connection where the database is in memory.
    Lock read_lock() {
        if (reader_) return reader_->lock();
        return conn_.lock();
    }

    // ---- settings ----
    Result<std::optional<std::string>> setting(std::string_view key);
    // With a value: insert or replace; without: delete.
    Result<void> set_setting(std::string_view key, const std::optional<std::string>& value);
    // A yes/no setting; a read error counts as the default.
    bool flag(Flag flag);
    Result<void> set_flag(Flag flag, bool on);

    // ---- jobs ----
    Result<JobRow> job(std::string_view job_id);
    Result<void> create_job(const NewJob& job, const std::vector<NewFile>& files);
    Result<void> set_job_status(std::string_view job_id, std::string_view status);
    Result<bool> set_finished_status(std::string_view job_id, std::string_view status);
    // Writes "running" or "paused" only while the job is still "running" or "paused", so a final
    // status the runner wrote meanwhile stays; whether a row changed.
    Result<bool> set_live_status(std::string_view job_id, std::string_view status);
    // "discarded" for a job that is "running", "paused", "stopped" or "queued"; whether it changed.
    Result<bool> discard_job(std::string_view job_id);
    Result<void> set_job_account(std::string_view job_id, std::string_view server, std::string_view workspace_id);
    Result<void> delete_job(std::string_view job_id);
    Result<bool> hide_job(std::string_view job_id);
    // active_ms and the sum of the job's file sizes.
    Result<std::pair<std::int64_t, std::int64_t>> job_timing(std::string_view job_id);
    Result<void> set_handoff_at(std::string_view job_id, const std::optional<std::string>& at);
    Result<std::optional<std::string>> handoff_at(std::string_view job_id);
    Result<std::optional<std::string>> selects_copy_at(std::string_view job_id);
    // The problem lines of the job's last hand-off sort that a status check can't see for itself
    // (moves and sidecar writes that failed); replaced by every sort, empty before the first.
    Result<void> set_handoff_problems(std::string_view job_id, const std::vector<std::string>& problems);
    Result<std::vector<std::string>> handoff_problems(std::string_view job_id);
    Result<bool> selects_pending(std::string_view job_id, std::uint64_t dest_idx);
    // `column` is "cull_scored_at" or "cull_done_at"; set once.
    Result<void> mark_cull_time(std::string_view job_id, std::string_view column);
    // cull_started_at, cull_scored_at, cull_done_at.
    Result<std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>> cull_times(
        std::string_view job_id);

    // ---- job lists, history and folder claims ----
    Result<std::vector<JobSummary>> unfinished_jobs();
    Result<std::vector<JobHistoryEntry>> job_history();
    Result<std::vector<std::string>> jobs_with_processing_videos();
    Result<std::vector<std::string>> jobs_with_cull();
    // The jobs whose RAW-originals mode is not "off", newest first.
    Result<std::vector<std::string>> jobs_with_originals();
    Result<std::vector<ClaimedFolder>> claimed_folders(const std::vector<std::string>& destinations);

    // ---- destinations and copies ----
    Result<std::vector<DestinationEntry>> destination_entries(std::string_view job_id);
    Result<std::vector<std::string>> destinations(std::string_view job_id);
    Result<std::vector<DestinationRole>> destination_roles(std::string_view job_id);
    Result<std::string> copy_status(std::string_view job_id, std::int64_t file_id, std::int64_t dest_idx);
    Result<void> set_copy(std::string_view job_id, std::int64_t file_id, std::int64_t dest_idx,
                          std::string_view status, const std::optional<std::string>& error);
    Result<std::vector<std::int64_t>> pending_copies(std::string_view job_id, std::int64_t dest_idx);
    Result<std::vector<DestinationProgress>> destination_progress(std::string_view job_id);
    Result<std::optional<std::string>> source_hash(std::string_view job_id, std::int64_t file_id);
    // Stores the first hash read; a different later hash is returned (and not stored).
    Result<std::optional<std::string>> record_source_hash(std::string_view job_id, std::int64_t file_id,
                                                          std::string_view hash);
    // `record_source_hash` for several files (file id, hash) in one transaction: for each, in
    // order, the earlier hash when it differs, else nothing.
    Result<std::vector<std::optional<std::string>>> record_source_hashes(
        std::string_view job_id, const std::vector<std::pair<std::int64_t, std::string>>& hashes);
    Result<std::int64_t> reset_failed(std::string_view job_id);

    // ---- files and plan application ----
    Result<std::vector<FileRow>> files(std::string_view job_id);
    // One file of the job; none when the job has no file with that id.
    Result<std::optional<FileRow>> file(std::string_view job_id, std::int64_t file_id);
    Result<void> set_preview(std::string_view job_id, std::int64_t file_id, std::string_view status,
                             const std::optional<std::string>& path, const std::optional<std::string>& error);
    Result<void> set_upload(std::string_view job_id, std::int64_t file_id, std::string_view status,
                            const std::optional<std::string>& asset_id, const std::optional<std::string>& error);
    Result<std::uint8_t> rotate_of(std::string_view job_id, std::int64_t file_id);
    // Both edits of a file; a missing row is the store's "no rows" error.
    Result<FileEdits> edits(std::string_view job_id, std::int64_t file_id);
    Result<void> set_edit(std::string_view job_id, std::int64_t file_id, std::uint8_t rotate, float straighten);
    Result<std::vector<std::string>> recent_previews(std::string_view job_id);
    // Re-marks RAW photos, their JPEG twins and videos by the plan; the count held back after.
    Result<std::int64_t> apply_plan(std::string_view job_id, bool raw, VideoPlan videos);

    // ---- counters, problems and review items ----
    Result<Counts> counts(std::string_view job_id);
    // Problems in branch order (failed copies, previews, uploads, videos, unsupported files,
    // plan holds, originals, the job-wide originals hold, the source's links that were skipped),
    // at most `limit` rows. A skipped link is a row of stage "unsupported" with file id 0, its
    // relative path and `kSkippedLinkReason`.
    Result<std::vector<Attention>> attention(std::string_view job_id, std::int64_t limit);
    Result<std::vector<ReviewItem>> review_items(std::string_view job_id);

    // ---- videos ----
    // At most 50, uploading first, then processing, failed, pending and ready, each by file id.
    Result<std::vector<VideoItem>> video_items(std::string_view job_id);
    Result<std::optional<std::string>> video_notice(std::string_view job_id);
    Result<std::vector<std::int64_t>> queued_videos(std::string_view job_id);
    // (file id, video id) of the videos the service is still processing.
    Result<std::vector<std::pair<std::int64_t, std::string>>> processing_videos(std::string_view job_id);
    Result<std::string> video_status(std::string_view job_id, std::int64_t file_id);
    Result<VideoRow> video(std::string_view job_id, std::int64_t file_id);
    Result<void> set_video_status(std::string_view job_id, std::int64_t file_id, std::string_view status,
                                  const std::optional<std::string>& message);
    // (upload address, stream id), or none to clear both; the sent count starts over at 0.
    Result<void> set_video_upload(std::string_view job_id, std::int64_t file_id,
                                  const std::optional<std::pair<std::string, std::string>>& upload);
    Result<void> set_video_sent(std::string_view job_id, std::int64_t file_id, std::int64_t sent);
    // Holds every pending or uploading video of the job.
    Result<void> hold_videos(std::string_view job_id, std::string_view status, std::string_view message,
                             const std::optional<std::string>& upgrade_url);

    // ---- RAW originals ----
    Result<OriginalsProgress> originals_progress(std::string_view job_id, OriginalsMode mode);
    Result<bool> originals_held(std::string_view job_id);
    Result<std::optional<OriginalRow>> original(std::string_view job_id, std::string_view key);
    Result<void> ensure_original(std::string_view job_id, std::string_view key,
                                 const std::optional<std::int64_t>& file_id, std::string_view rel_path,
                                 std::string_view sha256, std::int64_t size);
    Result<void> set_original_status(std::string_view job_id, std::string_view key, std::string_view status,
                                     const std::optional<std::string>& error,
                                     const std::optional<std::string>& upgrade_url);
    Result<void> complete_original(std::string_view job_id, std::string_view key, std::string_view path,
                                   std::string_view original_id);
    // (part number, ETag) by part number.
    Result<std::vector<std::pair<std::int64_t, std::string>>> original_done_parts(std::string_view job_id,
                                                                                 std::string_view key);
    Result<void> record_original_part(std::string_view job_id, std::string_view key, std::int64_t n,
                                      std::string_view etag);

    // ---- cull records ----
    Result<std::vector<CullFileRow>> cull_files(std::string_view job_id);
    Result<std::vector<std::string>> jobs_waiting_cull();
    Result<std::vector<FileRow>> files_waiting_cull(std::string_view job_id);
    Result<std::int64_t> cull_pending(std::string_view job_id);
    // Takes the lock per step: the stage, then the job's first-cull and all-scored times.
    Result<void> set_cull_status(std::string_view job_id, std::int64_t file_id, std::string_view status,
                                 const std::optional<std::string>& error);
    Result<void> set_cull_signals(std::string_view job_id, std::int64_t file_id, const CullSignals& signals);
    Result<face::Analysis> analysis(std::string_view job_id, std::int64_t file_id);
    Result<void> set_analysis(std::string_view job_id, std::int64_t file_id, const face::Analysis& analysis);
    Result<void> set_cull_place(std::string_view job_id, std::int64_t file_id, const std::optional<std::string>& place);

private:
    Store(Connection conn, std::optional<Connection> reader) : conn_("store mutex poisoned", std::move(conn)) {
        if (reader) reader_ = std::make_unique<util::Guarded<Connection>>("store mutex poisoned", std::move(*reader));
    }
    util::Guarded<Connection> conn_;
    std::unique_ptr<util::Guarded<Connection>> reader_;
};

}  // namespace vedeve::db
