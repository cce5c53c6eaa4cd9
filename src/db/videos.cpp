// Video records of a job: the progress list, the notice, the upload queue, the videos still
// processing, one video's upload state and the hold of waiting videos.
#include "db/store.hpp"

namespace vedeve::db {

// Builds one query from five subqueries, one per state, and reads at most 50 rows of it. Files in
// a state outside the five, such as "off", don't appear in the list.
Result<std::vector<VideoItem>> Store::video_items(std::string_view job_id) {
    auto c = read_lock();
    // Each state's first videos by id straight from the (job, state, id) index, so a job of many
    // waiting videos reads no more than the list shows.
    std::string sql = "SELECT id, rel_path, video_status, size, video_sent FROM (";
    // The position here is the rank, so it decides the order shown: uploads under way first,
    // finished videos last. The loop bound of 5 must match the number of entries.
    const char* states[] = {"uploading", "processing", "failed", "pending", "ready"};
    for (int rank = 0; rank < 5; ++rank) {
        if (rank > 0) sql += " UNION ALL ";
        // SQLite takes no ORDER BY or LIMIT directly on a member of a UNION ALL, hence the
        // wrapping SELECT. The CASE reports the full size as sent once a video is processing or
        // ready, whatever count was stored last.
        sql += "SELECT * FROM (SELECT " + std::to_string(rank) +
               " AS rank, id, rel_path, video_status, size, "
               "CASE WHEN video_status IN ('processing', 'ready') THEN size ELSE video_sent END AS video_sent "
               "FROM files WHERE job_id = ?1 AND video_status = '" + states[rank] + "' ORDER BY id LIMIT ?2)";
    }
    // Each subquery may return 50 rows, so the limit is applied again to the union. With 3
    // uploading and 400 pending videos, the list holds the 3 and then the 47 pending ones with the
    // lowest ids.
    sql += ") ORDER BY rank, id LIMIT ?2";
    auto st = TRY(c->cached(sql));
    // ?2 is used by the inner limits and the outer one, so this single number caps both.
    TRY(st.bind(job_id, std::int64_t{50}));
    std::vector<VideoItem> out;
    while (TRY(st.step())) {
        VideoItem v;
        v.file_id = TRY(st.get<std::int64_t>(0));
        v.rel_path = TRY(st.get<std::string>(1));
        v.status = TRY(st.get<std::string>(2));
        v.bytes = TRY(st.get<std::int64_t>(3));
        v.sent = TRY(st.get<std::int64_t>(4));
        out.push_back(std::move(v));
    }
    return out;
}

// Takes the message of the lowest-id file that is "off" and has one. The result is empty when
// there is no such file, which is not an error.
Result<std::optional<std::string>> Store::video_notice(std::string_view job_id) {
    auto c = read_lock();
    auto st = TRY(c->cached(
        "SELECT video_error FROM files WHERE job_id = ?1 AND video_status = 'off' AND video_error IS NOT NULL "
        "ORDER BY id LIMIT 1"));
    TRY(st.bind(job_id));
    if (!TRY(st.step())) return std::optional<std::string>{};
    return st.get<std::optional<std::string>>(0);
}

// Includes "uploading" as well as "pending", so a video whose upload had begun is still returned.
// These are the same two states that hold_videos changes.
Result<std::vector<std::int64_t>> Store::queued_videos(std::string_view job_id) {
    auto c = lock();
    return c->query_column<std::int64_t>(
        "SELECT id FROM files WHERE job_id = ?1 AND video_status IN ('pending', 'uploading') ORDER BY id", job_id);
}

// Pairs each file id with its video_id. Rows without a video_id are filtered out in the query,
// because the second column is read as a plain string.
Result<std::vector<std::pair<std::int64_t, std::string>>> Store::processing_videos(std::string_view job_id) {
    auto c = lock();
    auto st = TRY(c->cached(
        "SELECT id, video_id FROM files WHERE job_id = ?1 AND video_status = 'processing' AND video_id IS NOT NULL "
        "ORDER BY id"));
    TRY(st.bind(job_id));
    std::vector<std::pair<std::int64_t, std::string>> out;
    while (TRY(st.step())) out.emplace_back(TRY(st.get<std::int64_t>(0)), TRY(st.get<std::string>(1)));
    return out;
}

// Both keys must match, so a file id that belongs to another job finds no row.
Result<std::string> Store::video_status(std::string_view job_id, std::int64_t file_id) {
    auto c = lock();
    return c->query_value<std::string>("SELECT video_status FROM files WHERE job_id = ?1 AND id = ?2", job_id,
                                       file_id);
}

// The upload address and stream are optional and come back as set_video_upload last stored them.
Result<VideoRow> Store::video(std::string_view job_id, std::int64_t file_id) {
    auto c = lock();
    auto st = TRY(c->cached(
        "SELECT rel_path, size, video_upload_url, video_upload_stream, dest_rel FROM files "
        "WHERE job_id = ?1 AND id = ?2"));
    TRY(st.bind(job_id, file_id));
    // A missing row becomes a DbError with no_rows set, so a caller can tell it from an SQLite
    // failure.
    if (!TRY(st.step())) return Err(error::AppError(error::DbError::query_returned_no_rows()));
    VideoRow v;
    v.rel_path = TRY(st.get<std::string>(0));
    v.size = TRY(st.get<std::int64_t>(1));
    v.video_upload_url = TRY(st.get<std::optional<std::string>>(2));
    v.video_upload_stream = TRY(st.get<std::optional<std::string>>(3));
    v.dest_rel = TRY(st.get<std::optional<std::string>>(4));
    return v;
}

// The message is written on each call, so text from an earlier state doesn't outlive the change.
Result<void> Store::set_video_status(std::string_view job_id, std::int64_t file_id, std::string_view status,
                                     const std::optional<std::string>& message) {
    auto c = lock();
    TRY(c->execute("UPDATE files SET video_status = ?3, video_error = ?4 WHERE job_id = ?1 AND id = ?2", job_id,
                   file_id, status, message));
    // The IS NULL test keeps the time of the job's first ready video. When a second one becomes
    // ready, the update matches no row and the time stays.
    if (status == "ready")
        TRY(c->execute("UPDATE jobs SET first_visible_at = ?2 WHERE id = ?1 AND first_visible_at IS NULL", job_id,
                       now()));
    return {};
}

// Stores the address and stream as a pair, or clears both when no upload is given. The sent count
// returns to 0 either way, since it belongs to the upload being replaced.
Result<void> Store::set_video_upload(std::string_view job_id, std::int64_t file_id,
                                     const std::optional<std::pair<std::string, std::string>>& upload) {
    auto c = lock();
    std::optional<std::string> url, stream;
    if (upload) {
        url = upload->first;
        stream = upload->second;
    }
    TRY(c->execute("UPDATE files SET video_upload_url = ?3, video_upload_stream = ?4, video_sent = 0 "
                   "WHERE job_id = ?1 AND id = ?2",
                   job_id, file_id, url, stream));
    return {};
}

// The value is the total so far, not an increment. It has to be written after set_video_upload,
// which resets it.
Result<void> Store::set_video_sent(std::string_view job_id, std::int64_t file_id, std::int64_t sent) {
    auto c = lock();
    TRY(c->execute("UPDATE files SET video_sent = ?3 WHERE job_id = ?1 AND id = ?2", job_id, file_id, sent));
    return {};
}

// Moves the job's waiting videos in one statement and leaves processing, ready and failed ones
// alone. With the status "off", the message given here is what video_notice can find afterwards.
Result<void> Store::hold_videos(std::string_view job_id, std::string_view status, std::string_view message,
                                const std::optional<std::string>& upgrade_url) {
    auto c = lock();
    TRY(c->execute("UPDATE files SET video_status = ?2, video_error = ?3, video_upgrade_url = ?4 "
                   "WHERE job_id = ?1 AND video_status IN ('pending', 'uploading')",
                   job_id, status, message, upgrade_url));
    return {};
}

}  // namespace vedeve::db
