// Files of a job: the rows as the pipeline sees them, preview and upload results, the user's
// edits, the latest published previews, and the re-marking of RAW photos, their JPEG twins and
// videos by what the account's plan allows.
#include <unordered_map>

#include "db/file_row.hpp"
#include "db/store.hpp"
#include "media/shot.hpp"

namespace vedeve::db {

// Reads and updates the file rows of a job, and re-marks them when the plan changes. read_file_row
// takes ten columns by number, so the queries that feed it must select them in that order. The
// setters write one file's state, found by job and id, under the store lock. apply_plan works on a
// whole job in one transaction: it reads the review flag and pair mode, matches RAW photos with
// JPEG twins by shot key, moves preview, upload and video states, and returns how many files are
// left in the preview state 'plan'.
Result<FileRow> read_file_row(const Statement& st) {
    FileRow r;
    r.id = TRY(st.get<std::int64_t>(0));
    r.rel_path = TRY(st.get<std::string>(1));
    r.kind = media::Kind::parse(TRY(st.get<std::string>(2)));
    r.preview_status = TRY(st.get<std::string>(3));
    r.preview_path = TRY(st.get<std::optional<std::string>>(4));
    r.upload_status = TRY(st.get<std::string>(5));
    r.dest_rel = TRY(st.get<std::optional<std::string>>(6));
    r.cull_status = TRY(st.get<std::string>(7));
    r.cull_place = TRY(st.get<std::optional<std::string>>(8));
    r.size = TRY(st.get<std::uint64_t>(9));
    return r;
}

Result<std::vector<FileRow>> Store::files(std::string_view job_id) {
    auto c = lock();
    auto st = TRY(c->cached(
        "SELECT id, rel_path, kind, preview_status, preview_path, upload_status, dest_rel, cull_status, cull_place, "
        "size FROM files WHERE job_id = ?1 ORDER BY id"));
    TRY(st.bind(job_id));
    std::vector<FileRow> out;
    while (TRY(st.step())) {
        out.push_back(TRY(read_file_row(st)));
    }
    return out;
}

Result<std::optional<FileRow>> Store::file(std::string_view job_id, std::int64_t file_id) {
    auto c = lock();
    auto st = TRY(c->cached(
        "SELECT id, rel_path, kind, preview_status, preview_path, upload_status, dest_rel, cull_status, cull_place, "
        "size FROM files WHERE job_id = ?1 AND id = ?2"));
    TRY(st.bind(job_id, file_id));
    // A missing file gives an empty optional here and not an error, unlike edits, which fails with
    // a no-rows error.
    if (!TRY(st.step())) return std::optional<FileRow>();
    return std::optional(TRY(read_file_row(st)));
}

// Path and error are both overwritten, so a call without a path drops the stored one. This differs
// from set_upload, which keeps the old asset id.
Result<void> Store::set_preview(std::string_view job_id, std::int64_t file_id, std::string_view status,
                                const std::optional<std::string>& path, const std::optional<std::string>& error) {
    auto c = lock();
    TRY(c->execute("UPDATE files SET preview_status = ?3, preview_path = ?4, preview_error = ?5 "
                   "WHERE job_id = ?1 AND id = ?2",
                   job_id, file_id, status, path, error));
    return {};
}

Result<void> Store::set_upload(std::string_view job_id, std::int64_t file_id, std::string_view status,
                               const std::optional<std::string>& asset_id, const std::optional<std::string>& error) {
    const bool done = status == "done";
    auto c = lock();
    std::optional<std::string> uploaded_at;
    // Left empty for other outcomes, so that COALESCE keeps the time of an earlier successful
    // upload.
    if (done) uploaded_at = now();
    // An asset id once stored survives a call without one. With "a1" stored, a later 'failed'
    // without an id leaves "a1" in place, while upload_error takes the new value or becomes NULL.
    TRY(c->execute("UPDATE files SET upload_status = ?3, asset_id = COALESCE(?4, asset_id), upload_error = ?5, "
                   "uploaded_at = COALESCE(?6, uploaded_at) WHERE job_id = ?1 AND id = ?2",
                   job_id, file_id, status, asset_id, error, uploaded_at));
    // Records when the job's first upload finished; the IS NULL test keeps later uploads from
    // moving that time.
    if (done)
        TRY(c->execute("UPDATE jobs SET first_visible_at = ?2 WHERE id = ?1 AND first_visible_at IS NULL", job_id,
                       now()));
    return {};
}

Result<std::uint8_t> Store::rotate_of(std::string_view job_id, std::int64_t file_id) {
    auto c = lock();
    return c->query_value<std::uint8_t>("SELECT rotate FROM files WHERE job_id = ?1 AND id = ?2", job_id, file_id);
}

Result<FileEdits> Store::edits(std::string_view job_id, std::int64_t file_id) {
    auto c = lock();
    auto st = TRY(c->cached("SELECT rotate, straighten FROM files WHERE job_id = ?1 AND id = ?2"));
    TRY(st.bind(job_id, file_id));
    if (!TRY(st.step())) return Err(error::AppError(error::DbError::query_returned_no_rows()));
    return FileEdits{TRY(st.get<std::uint8_t>(0)), TRY(st.get<double>(1))};
}

Result<void> Store::set_edit(std::string_view job_id, std::int64_t file_id, std::uint8_t rotate, float straighten) {
    auto c = lock();
    TRY(c->execute("UPDATE files SET rotate = ?3, straighten = ?4 WHERE job_id = ?1 AND id = ?2", job_id, file_id,
                   rotate, straighten));
    return {};
}

// Gives at most six paths, newest upload first, with the higher id first when times are equal.
// Rows without a path are filtered out because the column is read as plain strings.
Result<std::vector<std::string>> Store::recent_previews(std::string_view job_id) {
    auto c = lock();
    // SQLite sorts NULL lowest, so descending puts files without an upload time last.
    return c->query_column<std::string>(
        "SELECT preview_path FROM files WHERE job_id = ?1 AND upload_status = 'done' AND preview_path IS NOT NULL "
        "ORDER BY uploaded_at DESC, id DESC LIMIT 6",
        job_id);
}

Result<std::int64_t> Store::apply_plan(std::string_view job_id, bool raw, VideoPlan videos) {
    auto c = lock();
    // The state of a RAW photo and its twin change in separate statements, so one transaction
    // keeps others from seeing a pair half moved.
    auto tx = TRY(Transaction::begin(*c));

    bool review = false;
    std::string pair_mode;
    {
        auto st = TRY(c->cached("SELECT review, pair_mode FROM jobs WHERE id = ?1"));
        TRY(st.bind(job_id));
        if (!TRY(st.step())) return Err(error::AppError(error::DbError::query_returned_no_rows()));
        review = TRY(st.get<bool>(0));
        pair_mode = TRY(st.get<std::string>(1));
    }
    // In a job with review, files that become publishable again go to 'review' instead of straight
    // to 'pending'.
    const char* upload_word = review ? "review" : "pending";

    struct Twin {
        std::int64_t id;
        std::string upload_status;
    };
    std::unordered_map<std::string, Twin> twins;
    // For other pair modes the map stays empty, so each RAW below is treated as a photo without a
    // twin.
    if (pair_mode == "raw") {
        auto st = TRY(c->cached("SELECT id, rel_path, upload_status FROM files WHERE job_id = ?1 AND kind = 'jpeg' ORDER BY id"));
        TRY(st.bind(job_id));
        while (TRY(st.step())) {
            Twin t{TRY(st.get<std::int64_t>(0)), TRY(st.get<std::string>(2))};
            // Where several JPEGs share a shot key, the last one read wins, which is the one with
            // the highest id because of the ORDER BY.
            twins.insert_or_assign(media::shot_key(TRY(st.get<std::string>(1))), std::move(t));
        }
    }

    struct RawFile {
        std::int64_t id;
        std::string rel_path;
    };
    // The rows are collected before anything is updated, because the updates change the same
    // status columns that the query filters on.
    std::vector<RawFile> raws;
    {
        // With RAW allowed, this picks the photos held back earlier. Without it, it picks those
        // whose upload is still to come or has failed, so a RAW already uploaded keeps its state.
        auto st = TRY(c->cached(raw ? "SELECT id, rel_path FROM files WHERE job_id = ?1 AND kind = 'raw' "
                                      "AND preview_status = 'plan' ORDER BY id"
                                    : "SELECT id, rel_path FROM files WHERE job_id = ?1 AND kind = 'raw' "
                                      "AND upload_status IN ('pending', 'review', 'failed') ORDER BY id"));
        TRY(st.bind(job_id));
        while (TRY(st.step())) raws.push_back({TRY(st.get<std::int64_t>(0)), TRY(st.get<std::string>(1))});
    }

    constexpr const char* publishable =
        "UPDATE files SET preview_status = 'pending', upload_status = ?3 WHERE job_id = ?1 AND id = ?2";
    constexpr const char* paired =
        "UPDATE files SET preview_status = 'paired', preview_error = NULL, upload_status = 'n/a', upload_error = NULL "
        "WHERE job_id = ?1 AND id = ?2";
    for (const auto& r : raws) {
        auto twin = twins.find(media::shot_key(r.rel_path));
        const bool has_twin = twin != twins.end();
        if (raw) {
            if (!has_twin) {
                TRY(c->execute(publishable, job_id, r.id, upload_word));
            } else if (twin->second.upload_status == "done") {
                // The JPEG is already published and stands for the shot, so the RAW steps aside as
                // the paired file and is not uploaded.
                TRY(c->execute("UPDATE files SET preview_status = 'paired', upload_status = 'n/a' "
                               "WHERE job_id = ?1 AND id = ?2",
                               job_id, r.id));
            } else {
                // The JPEG has not been uploaded, so the RAW takes over and the JPEG becomes the
                // paired file. Both updates are needed, or the shot would be queued twice or not
                // at all.
                TRY(c->execute(paired, job_id, twin->second.id));
                TRY(c->execute(publishable, job_id, r.id, upload_word));
            }
        } else {
            // The RAW is held by the plan: 'plan' is the mark that a later call with raw set looks
            // for, and 'n/a' takes it out of the upload queue.
            TRY(c->execute("UPDATE files SET preview_status = 'plan', preview_error = NULL, upload_status = 'n/a', "
                           "upload_error = NULL WHERE job_id = ?1 AND id = ?2",
                           job_id, r.id));
            // Brings back a JPEG that had stepped aside for this RAW; the test on 'paired' leaves
            // one with its own preview state alone. For a pair with a pending RAW and a paired
            // JPEG, raw = false gives RAW 'plan' and JPEG 'pending'. A later raw = true swaps them
            // back, unless the JPEG has been uploaded by then, in which case the RAW becomes
            // 'paired'.
            if (has_twin)
                TRY(c->execute("UPDATE files SET preview_status = 'pending', upload_status = ?3 "
                               "WHERE job_id = ?1 AND id = ?2 AND preview_status = 'paired'",
                               job_id, twin->second.id, upload_word));
        }
    }

    // Jobs with review skip this step, so their video states stay as they are.
    if (!review) {
        const char* sql = nullptr;
        switch (videos) {
            case VideoPlan::Allowed:
                // Takes up videos that were switched off or held; those already queued, running or
                // failed are not restarted.
                sql = "UPDATE files SET video_status = 'pending', video_error = NULL, video_upgrade_url = NULL "
                      "WHERE job_id = ?1 AND video_status IN ('off', 'plan')";
                break;
            case VideoPlan::Held:
                // Also stops videos that are queued, uploading or failed. States not in the list,
                // such as a finished one, are kept.
                sql = "UPDATE files SET video_status = 'plan', video_error = NULL, video_upgrade_url = NULL "
                      "WHERE job_id = ?1 AND video_status IN ('off', 'pending', 'uploading', 'failed')";
                break;
            case VideoPlan::Off:
                // The same as for Held, except that videos waiting for the plan are switched off
                // too.
                sql = "UPDATE files SET video_status = 'off', video_error = NULL, video_upgrade_url = NULL "
                      "WHERE job_id = ?1 AND video_status IN ('plan', 'pending', 'uploading', 'failed')";
                break;
        }
        TRY(c->execute(sql, job_id));
    }

    // Counted after the updates and inside the transaction, so the number includes this call's
    // changes. The query does not filter by kind.
    auto held = TRY(c->query_value<std::int64_t>(
        "SELECT COUNT(*) FROM files WHERE job_id = ?1 AND preview_status = 'plan'", job_id));
    TRY(tx.commit());
    return held;
}

}  // namespace vedeve::db
