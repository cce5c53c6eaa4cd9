// RAW-originals records: one row per original with its multipart upload state, its confirmed
// parts, the job's hold, and the progress summary the snapshot shows.
#include <algorithm>

#include "db/store.hpp"

namespace vedeve::db {

// Puts together the job's hold, the number of RAW files from file_counts, the sums per status from
// original_counts and one error text. Off returns before the database is touched, with only the
// mode set. An unknown job gives zeros, not an error.
Result<OriginalsProgress> Store::originals_progress(std::string_view job_id, OriginalsMode mode) {
    OriginalsProgress p;
    p.mode = mode;
    if (mode == OriginalsMode::Off) return p;
    // The RAW files counted, by where the cull placed them (see the store's counters).
    std::string places = "('', 'selects', 'other')";
    // Split and Selects narrow the set of places that all sums below share, so total and the
    // status counts speak of the same files. The list is built from literals here, so joining it
    // to the SQL brings in no caller text.
    if (mode == OriginalsMode::Split) places = "('selects', 'other')";
    if (mode == OriginalsMode::Selects) places = "('selects')";

    auto c = read_lock();
    std::optional<std::string> hold;
    {
        // The hold is stored on the job, not on an original, so it can exist before any original
        // has a row.
        auto st = TRY(c->cached("SELECT originals_hold_error FROM jobs WHERE id = ?1"));
        TRY(st.bind(job_id));
        if (TRY(st.step())) hold = TRY(st.get<std::optional<std::string>>(0));
    }
    p.total = TRY(c->query_value<std::int64_t>(
        "SELECT COALESCE(SUM(files), 0) FROM file_counts WHERE job_id = ?1 AND raw_place IN " + places, job_id));
    {
        auto st = TRY(c->cached(
            "SELECT COALESCE(SUM(CASE WHEN status = 'complete' THEN originals END), 0), "
            "COALESCE(SUM(CASE WHEN status IN ('pending', 'uploading') THEN originals END), 0), "
            "COALESCE(SUM(CASE WHEN status = 'held' THEN originals END), 0), "
            "COALESCE(SUM(CASE WHEN status = 'failed' THEN originals END), 0) "
            "FROM original_counts WHERE job_id = ?1 AND raw_place IN " + places));
        // A CASE without ELSE gives NULL for the other statuses, which SUM skips. If no row
        // matches, the sum itself is NULL and COALESCE makes it 0. An original being uploaded is
        // still counted as pending.
        TRY(st.bind(job_id));
        // An aggregate without GROUP BY gives exactly one row even when nothing matches, so the
        // result of step needs no check.
        TRY(st.step());
        p.uploaded = TRY(st.get<std::int64_t>(0));
        p.pending = TRY(st.get<std::int64_t>(1));
        p.held = TRY(st.get<std::int64_t>(2));
        p.failed = TRY(st.get<std::int64_t>(3));
    }
    {
        // The first by key, so the message does not change between two reads of the same rows.
        auto st = TRY(c->cached(
            "SELECT error FROM originals WHERE job_id = ?1 AND status IN ('held', 'failed') AND error IS NOT NULL "
            "ORDER BY key LIMIT 1"));
        TRY(st.bind(job_id));
        if (TRY(st.step())) p.message = TRY(st.get<std::string>(0));
    }
    // An error on a single original goes before the hold of the whole job, which fills in only
    // when no original has a text of its own.
    if (!p.message) p.message = hold;
    // A hold on the job stops files that have no original row yet, so all that are neither
    // uploaded nor failed count as held. With total 10, uploaded 4, failed 1 and 2 rows held, the
    // result is 10 - 4 - 1 = 5. The 0 guards against a negative number when the counts don't fit
    // together. Pending is not reduced, so held and pending can overlap.
    if (hold) p.held = std::max({p.held, p.total - p.uploaded - p.failed, std::int64_t{0}});
    return p;
}

// Tells of the hold on the whole job only; single originals with status 'held' do not make this
// true.
Result<bool> Store::originals_held(std::string_view job_id) {
    auto c = lock();
    return c->query_value<bool>("SELECT originals_hold_error IS NOT NULL FROM jobs WHERE id = ?1", job_id);
}

// A missing original is a normal answer, an empty optional, whereas job() treats a missing row as
// an error.
Result<std::optional<OriginalRow>> Store::original(std::string_view job_id, std::string_view key) {
    auto c = lock();
    auto st = TRY(c->cached(
        "SELECT path, original_id, part_size, expires_at, status, restarts, sha256, size FROM originals "
        "WHERE job_id = ?1 AND key = ?2"));
    TRY(st.bind(job_id, key));
    if (!TRY(st.step())) return std::optional<OriginalRow>{};
    OriginalRow r;
    r.path = TRY(st.get<std::string>(0));
    r.original_id = TRY(st.get<std::optional<std::string>>(1));
    r.part_size = TRY(st.get<std::optional<std::int64_t>>(2));
    r.expires_at = TRY(st.get<std::optional<std::string>>(3));
    r.status = TRY(st.get<std::string>(4));
    r.restarts = TRY(st.get<std::int64_t>(5));
    // NULL in sha256 or size becomes an empty text or 0, so a caller can't tell a missing value
    // from one stored that way.
    r.sha256 = TRY(st.get<std::optional<std::string>>(6)).value_or("");
    r.size = TRY(st.get<std::optional<std::int64_t>>(7)).value_or(0);
    return std::optional<OriginalRow>(std::move(r));
}

// Can be called again for the same key. It refreshes rel_path, sha256 and size but leaves status,
// upload data and restarts alone, so a running upload keeps its state. A known file_id is not
// lost: with 7 stored, a call without one keeps 7, a call with 9 stores 9.
Result<void> Store::ensure_original(std::string_view job_id, std::string_view key,
                                    const std::optional<std::int64_t>& file_id, std::string_view rel_path,
                                    std::string_view sha256, std::int64_t size) {
    auto c = lock();
    TRY(c->execute("INSERT INTO originals (job_id, key, file_id, rel_path, sha256, size) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
                   "ON CONFLICT(job_id, key) DO UPDATE SET file_id = COALESCE(excluded.file_id, file_id), "
                   "rel_path = excluded.rel_path, sha256 = excluded.sha256, size = excluded.size",
                   job_id, key, file_id, rel_path, sha256, size));
    return {};
}

// Error and upgrade_url are written on each call, so leaving them empty clears what an earlier
// status left behind. A key without a row changes nothing and is not reported.
Result<void> Store::set_original_status(std::string_view job_id, std::string_view key, std::string_view status,
                                        const std::optional<std::string>& error,
                                        const std::optional<std::string>& upgrade_url) {
    auto c = lock();
    TRY(c->execute("UPDATE originals SET status = ?3, error = ?4, upgrade_url = ?5 WHERE job_id = ?1 AND key = ?2",
                   job_id, key, status, error, upgrade_url));
    return {};
}

// Clears error and upgrade_url in the same UPDATE that sets 'complete', so a finished original
// never shows an old problem. The recorded parts are not touched here.
Result<void> Store::complete_original(std::string_view job_id, std::string_view key, std::string_view path,
                                      std::string_view original_id) {
    auto c = lock();
    TRY(c->execute("UPDATE originals SET status = 'complete', path = ?3, original_id = ?4, error = NULL, "
                   "upgrade_url = NULL WHERE job_id = ?1 AND key = ?2",
                   job_id, key, path, original_id));
    return {};
}

// The confirmed parts as number and etag, in rising order of number. A key without recorded parts
// gives an empty list.
Result<std::vector<std::pair<std::int64_t, std::string>>> Store::original_done_parts(std::string_view job_id,
                                                                                    std::string_view key) {
    auto c = lock();
    auto st = TRY(c->cached("SELECT n, etag FROM original_parts WHERE job_id = ?1 AND key = ?2 ORDER BY n"));
    TRY(st.bind(job_id, key));
    std::vector<std::pair<std::int64_t, std::string>> out;
    while (TRY(st.step())) out.emplace_back(TRY(st.get<std::int64_t>(0)), TRY(st.get<std::string>(1)));
    return out;
}

// One row per part number: if part 3 is sent again, its new etag replaces the old one and
// original_done_parts still returns part 3 once.
Result<void> Store::record_original_part(std::string_view job_id, std::string_view key, std::int64_t n,
                                         std::string_view etag) {
    auto c = lock();
    TRY(c->execute("INSERT INTO original_parts (job_id, key, n, etag) VALUES (?1, ?2, ?3, ?4) "
                   "ON CONFLICT(job_id, key, n) DO UPDATE SET etag = excluded.etag",
                   job_id, key, n, etag));
    return {};
}

}  // namespace vedeve::db
