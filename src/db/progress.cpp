// A job's counters, its problem list and its review items: each one query over the rows the
// workers keep up to date, computed on demand and never stored.
#include <initializer_list>
#include <optional>
#include <string_view>

#include "build_settings.hpp"
#include "db/store.hpp"

namespace vedeve::db {
namespace {

// Reason shown by attention() for files whose preview_status is 'plan'. Starting from a
// std::string makes + join text; two plain literals could not be added.
std::string raw_plan_reason() {
    return std::string("RAW publishing is available on ") + VEDEVE_PAID_PLANS + " · backed up, not published";
}

// Whether a state read from the store is one of `words` (a missing state is none of them).
bool is(const std::optional<std::string>& state, std::initializer_list<std::string_view> words) {
    // The check comes before the comparison so that a NULL state falls through every counter that
    // names its states.
    if (!state) return false;
    for (auto w : words)
        if (*state == w) return true;
    return false;
}

// Only the fallback for videos with status 'plan': a video_error stored on the file is shown
// instead.
std::string video_plan_reason() {
    return std::string("Video publishing is available on ") + VEDEVE_PAID_PLANS + " · backed up, not published";
}

}  // namespace

// Each row stands for a number of files and can feed several counters. A row of 40 files with
// preview and upload both 'done' adds 40 to total_files, photos, previews_done and uploads_done,
// so the counters overlap and must not be added up. A job without rows gives the counters'
// starting values.
Result<Counts> Store::counts(std::string_view job_id) {
    auto c = read_lock();
    // One row per combination of the four states, kept up to date by the store's triggers: a job
    // of any size is counted without reading its files.
    auto st = TRY(c->cached(
        "SELECT upload_status, preview_status, video_status, cull_status, files, size, video_sent "
        "FROM file_counts WHERE job_id = ?1 AND files <> 0"));
    TRY(st.bind(job_id));
    Counts n;
    while (TRY(st.step())) {
        const auto upload = TRY(st.get<std::optional<std::string>>(0));
        const auto preview = TRY(st.get<std::optional<std::string>>(1));
        const auto video = TRY(st.get<std::optional<std::string>>(2));
        const auto cull = TRY(st.get<std::optional<std::string>>(3));
        const auto files = TRY(st.get<std::int64_t>(4));
        const auto size = TRY(st.get<std::int64_t>(5));
        const auto sent = TRY(st.get<std::int64_t>(6));
        n.total_files += files;
        // The upload state tells what a photo is here. Videos, paired files and unsupported
        // formats start with "n/a" in create_job and stay out.
        if (upload && *upload != "n/a") n.photos += files;
        if (is(preview, {"done"})) n.previews_done += files;
        if (is(preview, {"failed"})) n.previews_failed += files;
        if (is(preview, {"unsupported"})) n.unsupported += files;
        if (is(upload, {"done"})) n.uploads_done += files;
        if (is(upload, {"failed"})) n.uploads_failed += files;
        if (is(preview, {"paired"})) n.paired += files;
        // A file whose preview is not done can't be reviewed yet, so it does not count as waiting
        // although its upload state is already 'review'.
        if (is(upload, {"review"}) && is(preview, {"done"})) n.review_waiting += files;
        if (is(preview, {"plan"})) n.plan_held += files;
        // Videos that are 'off' or held by the plan are not part of the work, so neither their
        // number nor their bytes enter the totals.
        if (is(video, {"pending", "uploading", "processing", "ready", "failed"})) {
            n.videos += files;
            n.video_bytes += size;
        }
        if (is(video, {"ready"})) n.videos_ready += files;
        if (is(video, {"processing"})) n.videos_processing += files;
        if (is(video, {"failed"})) n.videos_failed += files;
        if (is(video, {"plan"})) n.videos_held += files;
        // Processing and ready videos have been sent in full, so their whole size counts; the
        // states in the next condition add only the bytes sent so far. Together the two lists name
        // the same five states as the videos total above, so sent can be set against video_bytes.
        // A ready video of 500 bytes and one of 300 with 120 sent give 620 of 800.
        if (is(video, {"processing", "ready"})) n.video_bytes_sent += size;
        if (is(video, {"pending", "uploading", "failed"})) n.video_bytes_sent += sent;
        if (is(cull, {"done"})) n.cull_done += files;
        if (is(cull, {"waiting_model"})) n.cull_waiting += files;
        if (is(cull, {"failed"})) n.cull_failed += files;
    }
    return n;
}

// One file can appear several times, once for each stage that failed. The limit cuts each branch
// and then the whole: with limit 5, 8 failed copies and 3 failed previews, the first branch gives
// 5 rows and the previews don't show. The job's hold is listed only when no original has a problem
// row of its own. The first branch names the columns, so the others must keep the same order.
Result<std::vector<Attention>> Store::attention(std::string_view job_id, std::int64_t limit) {
    auto c = read_lock();
    // SQLite promises no row order without ORDER BY: each branch carries its number and the
    // columns of its documented order (file and destination, file, or original key). Each branch
    // takes its first rows in that order from a small index of its problem rows alone, so a job
    // with thousands of problems reads no more of them than the list can show.
    auto st = TRY(c->cached(
        "SELECT file_id, rel_path, stage, reason, dest_idx, preview_live, upgrade_url FROM ("
        "SELECT * FROM (SELECT 1 AS branch, c.file_id AS s1, c.dest_idx AS s2, f.id AS file_id, f.rel_path AS rel_path, "
        "  'backup' AS stage, COALESCE(c.error, 'Copy failed') AS reason, c.dest_idx AS dest_idx, "
        "  (f.upload_status = 'done' OR f.video_status = 'ready') AS preview_live, NULL AS upgrade_url "
        "  FROM copies c JOIN files f ON f.job_id = c.job_id AND f.id = c.file_id "
        "  WHERE c.job_id = ?1 AND c.status = 'failed' ORDER BY c.file_id, c.dest_idx LIMIT ?5) "
        "UNION ALL SELECT * FROM (SELECT 2, id, NULL, id, rel_path, 'preview', COALESCE(preview_error, 'Preview failed'), "
        "  NULL, 0, NULL FROM files WHERE job_id = ?1 AND preview_status = 'failed' ORDER BY id LIMIT ?5) "
        "UNION ALL SELECT * FROM (SELECT 3, id, NULL, id, rel_path, 'upload', COALESCE(upload_error, 'Upload failed'), "
        "  NULL, 0, NULL FROM files WHERE job_id = ?1 AND upload_status = 'failed' ORDER BY id LIMIT ?5) "
        "UNION ALL SELECT * FROM (SELECT 4, id, NULL, id, rel_path, 'video', COALESCE(video_error, 'Video upload failed'), "
        "  NULL, 0, NULL FROM files WHERE job_id = ?1 AND video_status = 'failed' ORDER BY id LIMIT ?5) "
        "UNION ALL SELECT * FROM (SELECT 5, id, NULL, id, rel_path, 'unsupported', ?2, NULL, 0, NULL "
        "  FROM files WHERE job_id = ?1 AND preview_status = 'unsupported' ORDER BY id LIMIT ?5) "
        "UNION ALL SELECT * FROM (SELECT 6, id, NULL, id, rel_path, 'plan', ?3, NULL, 0, NULL "
        "  FROM files WHERE job_id = ?1 AND preview_status = 'plan' ORDER BY id LIMIT ?5) "
        "UNION ALL SELECT * FROM (SELECT 7, id, NULL, id, rel_path, 'plan', COALESCE(video_error, ?4), NULL, 0, "
        "  video_upgrade_url FROM files WHERE job_id = ?1 AND video_status = 'plan' ORDER BY id LIMIT ?5) "
        "UNION ALL SELECT * FROM (SELECT 8, o.key, NULL, COALESCE(o.file_id, 0), COALESCE(f.rel_path, o.rel_path), "
        "  'originals', COALESCE(o.error, 'RAW original upload failed'), NULL, 0, o.upgrade_url "
        "  FROM originals o LEFT JOIN files f ON f.job_id = o.job_id AND f.id = o.file_id "
        "  WHERE o.job_id = ?1 AND o.status IN ('failed', 'held') ORDER BY o.key LIMIT ?5) "
        "UNION ALL SELECT 9, NULL, NULL, 0, folder_name, 'originals', originals_hold_error, NULL, 0, "
        "  originals_hold_upgrade_url FROM jobs WHERE id = ?1 AND originals_hold_error IS NOT NULL "
        "  AND NOT EXISTS (SELECT 1 FROM originals WHERE job_id = ?1 AND status IN ('failed', 'held'))"
        "UNION ALL SELECT * FROM (SELECT 10, rel_path, NULL, 0, rel_path, 'unsupported', ?6, NULL, 0, NULL "
        "  FROM skipped_links WHERE job_id = ?1 ORDER BY rel_path LIMIT ?5)"
        ") ORDER BY branch, s1, s2 LIMIT ?5"));
    // The values go to ?1 to ?6 in this order. The limit is ?5 and the skipped-link text ?6,
    // though the latter belongs to the last branch.
    TRY(st.bind(job_id, "Unsupported format · backed up, no preview", raw_plan_reason(), video_plan_reason(), limit,
                kSkippedLinkReason));
    std::vector<Attention> out;
    while (TRY(st.step())) {
        Attention a;
        a.file_id = TRY(st.get<std::int64_t>(0));
        a.rel_path = TRY(st.get<std::string>(1));
        a.stage = TRY(st.get<std::string>(2));
        // Reads as a plain string because each branch either falls back to a fixed text or asks
        // for a non-NULL error.
        a.reason = TRY(st.get<std::string>(3));
        // Set only for failed copies; in the other branches the problem belongs to no single
        // destination.
        a.dest_idx = TRY(st.get<std::optional<std::int64_t>>(4));
        // Can be true only for a failed copy: the backup failed, but the file is already
        // published. The other branches give a fixed 0.
        a.preview_live = TRY(st.get<bool>(5));
        a.upgrade_url = TRY(st.get<std::optional<std::string>>(6));
        out.push_back(std::move(a));
    }
    return out;
}

// Only files with a finished preview are listed, in file order. Those already approved stay in the
// list, even after their upload is done or has failed, so a decision can still be seen.
Result<std::vector<ReviewItem>> Store::review_items(std::string_view job_id) {
    auto c = lock();
    auto st = TRY(c->cached(
        "SELECT id, rel_path, preview_path, upload_status, rotate, straighten FROM files WHERE job_id = ?1 "
        "AND preview_status = 'done' AND upload_status IN ('review', 'pending', 'done', 'failed') ORDER BY id"));
    TRY(st.bind(job_id));
    std::vector<ReviewItem> out;
    while (TRY(st.step())) {
        ReviewItem r;
        r.file_id = TRY(st.get<std::int64_t>(0));
        r.name = TRY(st.get<std::string>(1));
        r.preview_path = TRY(st.get<std::optional<std::string>>(2));
        // Approved means the upload has left 'review'. A failed upload still counts as approved,
        // since the failure does not undo the decision.
        r.approved = TRY(st.get<std::string>(3)) != "review";
        r.rotate = TRY(st.get<std::uint8_t>(4));
        r.straighten = static_cast<float>(TRY(st.get<double>(5)));
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace vedeve::db
