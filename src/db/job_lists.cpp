// Questions about many jobs at once: the resume list, the history with its counts, the jobs with
// videos still processing, the culled jobs and the folders already claimed on destinations.
#include <algorithm>

#include "db/store.hpp"

namespace vedeve::db {

// A job leaves this list once its status is something else, such as 'complete', 'attention' or
// 'discarded'; hidden_at plays no part here, unlike in job_history. Two jobs with the same
// created_at are ordered by rowid, higher first, so the order stays the same between reads.
Result<std::vector<JobSummary>> Store::unfinished_jobs() {
    auto c = lock();
    auto st = TRY(c->cached(
        "SELECT id, created_at, source_label, gallery_title, status, job_number, job_name FROM jobs "
        "WHERE status IN ('running', 'paused', 'stopped', 'queued') ORDER BY created_at DESC, rowid DESC"));
    TRY(st.bind());
    std::vector<JobSummary> out;
    while (TRY(st.step())) {
        JobSummary s;
        s.id = TRY(st.get<std::string>(0));
        s.created_at = TRY(st.get<std::string>(1));
        s.source_label = TRY(st.get<std::string>(2));
        s.gallery_title = TRY(st.get<std::string>(3));
        s.status = TRY(st.get<std::string>(4));
        s.job_number = TRY(st.get<std::optional<std::string>>(5));
        s.job_name = TRY(st.get<std::optional<std::string>>(6));
        out.push_back(std::move(s));
    }
    return out;
}

// Each count is its own subquery on the job instead of a join, so files, copies and destinations
// can't multiply each other, and a job without files still gets its row, with zeros.
Result<std::vector<JobHistoryEntry>> Store::job_history() {
    auto c = lock();
    // A copy belongs to a "full" destination when its index names one of the job's full rows.
    auto st = TRY(c->cached(
        "SELECT j.id, j.created_at, j.source_label, j.gallery_id, j.gallery_title, j.status, j.job_number, "
        "j.job_name, "
        "(SELECT COUNT(*) FROM files f WHERE f.job_id = j.id), "
        "(SELECT COUNT(*) FROM destinations d WHERE d.job_id = j.id AND d.role = 'full'), "
        "(SELECT COUNT(*) FROM files f WHERE f.job_id = j.id "
        "  AND EXISTS (SELECT 1 FROM copies c JOIN destinations d ON d.job_id = c.job_id AND d.idx = c.dest_idx "
        "              WHERE c.job_id = f.job_id AND c.file_id = f.id AND d.role = 'full') "
        "  AND NOT EXISTS (SELECT 1 FROM copies c JOIN destinations d ON d.job_id = c.job_id AND d.idx = c.dest_idx "
        "                  WHERE c.job_id = f.job_id AND c.file_id = f.id AND d.role = 'full' "
        "                  AND c.status <> 'verified')), "
        "(SELECT COUNT(*) FROM files f WHERE f.job_id = j.id AND (f.upload_status = 'done' OR f.video_status = 'ready')), "
        "(SELECT COUNT(*) FROM files f WHERE f.job_id = j.id AND (f.upload_status = 'failed' "
        "  OR f.video_status = 'failed' "
        "  OR EXISTS (SELECT 1 FROM copies c WHERE c.job_id = f.job_id AND c.file_id = f.id AND c.status = 'failed'))) "
        "FROM jobs j WHERE j.hidden_at IS NULL ORDER BY j.created_at DESC, j.rowid DESC"));
    // A file counts as verified when it has at least one copy on a full destination and none there
    // in another status. With two full destinations, verified plus pending does not count,
    // verified twice does. The EXISTS half is needed because a file with no full copies would
    // otherwise pass. Failed looks at copies of any role and counts a file once however many
    // things failed; a published file with one failed copy is in both numbers.
    TRY(st.bind());
    std::vector<JobHistoryEntry> out;
    while (TRY(st.step())) {
        JobHistoryEntry e;
        e.id = TRY(st.get<std::string>(0));
        e.created_at = TRY(st.get<std::string>(1));
        e.source_label = TRY(st.get<std::string>(2));
        e.gallery_id = TRY(st.get<std::string>(3));
        e.gallery_title = TRY(st.get<std::string>(4));
        e.status = TRY(st.get<std::string>(5));
        e.job_number = TRY(st.get<std::optional<std::string>>(6));
        e.job_name = TRY(st.get<std::optional<std::string>>(7));
        // Columns 8 to 12 are read by position and share one type, so a change in the order of the
        // subqueries would mix up the counters without any error.
        e.files = TRY(st.get<std::int64_t>(8));
        e.destinations = TRY(st.get<std::int64_t>(9));
        e.verified = TRY(st.get<std::int64_t>(10));
        e.published = TRY(st.get<std::int64_t>(11));
        e.failed = TRY(st.get<std::int64_t>(12));
        out.push_back(std::move(e));
    }
    return out;
}

// DISTINCT folds a job with several such videos into one entry. A file marked processing but
// without a video_id does not bring its job in.
Result<std::vector<std::string>> Store::jobs_with_processing_videos() {
    auto c = lock();
    return c->query_column<std::string>(
        "SELECT DISTINCT job_id FROM files WHERE video_status = 'processing' AND video_id IS NOT NULL");
}

Result<std::vector<std::string>> Store::jobs_with_cull() {
    auto c = lock();
    return c->query_column<std::string>("SELECT id FROM jobs WHERE cull = 1 ORDER BY created_at DESC, rowid DESC");
}

Result<std::vector<std::string>> Store::jobs_with_originals() {
    auto c = lock();
    return c->query_column<std::string>(
        "SELECT id FROM jobs WHERE originals <> 'off' ORDER BY created_at DESC, rowid DESC");
}

// Paths are compared as exact text. The status of a job is not looked at, so a discarded or hidden
// job still claims its folder. No destinations gives an empty list.
Result<std::vector<ClaimedFolder>> Store::claimed_folders(const std::vector<std::string>& destinations) {
    auto c = lock();
    auto st = TRY(c->cached(
        "SELECT DISTINCT j.folder_name, j.card_number FROM jobs j JOIN destinations d ON d.job_id = j.id "
        "WHERE d.path = ?1"));
    std::vector<ClaimedFolder> out;
    for (const auto& d : destinations) {
        TRY(st.bind(d));
        while (TRY(st.step())) {
            ClaimedFolder f{TRY(st.get<std::string>(0)), TRY(st.get<std::optional<std::uint32_t>>(1))};
            // DISTINCT removes repeats within one path only. A job on two of the given
            // destinations comes back once for each, and this search keeps the first.
            if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(std::move(f));
        }
    }
    return out;
}

}  // namespace vedeve::db
