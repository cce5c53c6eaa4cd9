// Destinations and copies: a job's destination list, one copy record per file and destination,
// the first content hash read from each source file, per-destination progress and the retry.
#include "db/store.hpp"

namespace vedeve::db {
namespace {

// Reads and updates a job's destination and copy rows, keeps the first source hash of a file, and
// puts failed work back to pending. Methods that run SQL take the store lock, or the read lock for
// progress, and work on the connection behind it. read_entries and record_hash take a connection
// instead, so a caller that already holds the lock can use them. A destination is addressed by its
// idx, which the copies rows carry as dest_idx. An error leaves a method early through TRY.
Result<std::vector<DestinationEntry>> read_entries(Connection& c, std::string_view job_id) {
    auto st = TRY(c.cached("SELECT idx, path, role FROM destinations WHERE job_id = ?1 ORDER BY idx"));
    TRY(st.bind(job_id));
    std::vector<DestinationEntry> out;
    while (TRY(st.step())) {
        DestinationEntry e;
        e.idx = TRY(st.get<std::int64_t>(0));
        e.path = TRY(st.get<std::string>(1));
        e.role = DestinationRole::parse(TRY(st.get<std::string>(2)));
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

Result<std::vector<DestinationEntry>> Store::destination_entries(std::string_view job_id) {
    auto c = lock();
    return read_entries(*c, job_id);
}

// Ordered by idx like destination_entries, so a position in this list matches the same position
// there and in destination_roles.
Result<std::vector<std::string>> Store::destinations(std::string_view job_id) {
    auto c = lock();
    return c->query_column<std::string>("SELECT path FROM destinations WHERE job_id = ?1 ORDER BY idx", job_id);
}

Result<std::vector<DestinationRole>> Store::destination_roles(std::string_view job_id) {
    // The lock is taken inside destination_entries and released when it returns, so the loop below
    // works on a private list without holding it.
    auto entries = TRY(destination_entries(job_id));
    std::vector<DestinationRole> out;
    for (const auto& e : entries) out.push_back(e.role);
    return out;
}

Result<std::string> Store::copy_status(std::string_view job_id, std::int64_t file_id, std::int64_t dest_idx) {
    auto c = lock();
    return c->query_value<std::string>(
        "SELECT status FROM copies WHERE job_id = ?1 AND file_id = ?2 AND dest_idx = ?3", job_id, file_id, dest_idx);
}

// Changes an existing row; when no copy matches, the UPDATE touches nothing and the call still
// succeeds. The error column is overwritten on each call, so an empty optional removes an earlier
// message.
Result<void> Store::set_copy(std::string_view job_id, std::int64_t file_id, std::int64_t dest_idx,
                             std::string_view status, const std::optional<std::string>& error) {
    auto c = lock();
    TRY(c->execute("UPDATE copies SET status = ?4, error = ?5 WHERE job_id = ?1 AND file_id = ?2 AND dest_idx = ?3",
                   job_id, file_id, dest_idx, status, error));
    return {};
}

// Matches the status 'pending' exactly. A copy in some other unfinished state is not listed here,
// although destination_progress still counts its bytes as left.
Result<std::vector<std::int64_t>> Store::pending_copies(std::string_view job_id, std::int64_t dest_idx) {
    auto c = lock();
    return c->query_column<std::int64_t>(
        "SELECT file_id FROM copies WHERE job_id = ?1 AND dest_idx = ?2 AND status = 'pending' ORDER BY file_id",
        job_id, dest_idx);
}

Result<std::vector<DestinationProgress>> Store::destination_progress(std::string_view job_id) {
    auto c = read_lock();
    // Uses the helper rather than destination_entries because the lock is already held here; the
    // destinations and their counters are then read under the same hold.
    auto entries = TRY(read_entries(*c, job_id));
    // From the counters the triggers keep per destination, copy state and selects placement; a
    // selects destination counts only the files placed in selects.
    const std::string sql =
        "SELECT COALESCE(SUM(CASE WHEN status = 'verified' THEN copies END), 0), "
        "COALESCE(SUM(CASE WHEN status = 'failed' THEN copies END), 0), COALESCE(SUM(copies), 0), "
        "COALESCE(SUM(CASE WHEN status NOT IN ('verified', 'failed') THEN bytes END), 0) "
        "FROM copy_counts WHERE job_id = ?1 AND dest_idx = ?2 AND selects >= ?3";
    std::vector<DestinationProgress> out;
    for (const auto& e : entries) {
        auto st = TRY(c->cached(sql));
        // For a selects destination the bound is 1, so counter rows with selects 0 drop out; for
        // other roles it is 0 and both kinds of rows are summed.
        TRY(st.bind(job_id, e.idx, e.role == DestinationRole::Selects ? 1 : 0));
        // An aggregate without GROUP BY gives one row even when no counter row matches, so the
        // result of the step needs no test. COALESCE turns the NULL sums of that case into 0.
        TRY(st.step());
        DestinationProgress p;
        p.idx = e.idx;
        p.path = e.path;
        p.role = e.role;
        p.verified = TRY(st.get<std::int64_t>(0));
        p.failed = TRY(st.get<std::int64_t>(1));
        // The total covers every state. With counters of 7 verified, 1 failed and 2 pending
        // copies, verified is 7, failed is 1 and total is 10, while bytes_left sums the bytes of
        // the pending group alone.
        p.total = TRY(st.get<std::int64_t>(2));
        p.bytes_left = TRY(st.get<std::int64_t>(3));
        out.push_back(std::move(p));
    }
    return out;
}

Result<std::optional<std::string>> Store::source_hash(std::string_view job_id, std::int64_t file_id) {
    auto c = lock();
    return c->query_value<std::optional<std::string>>("SELECT source_hash FROM files WHERE job_id = ?1 AND id = ?2",
                                                      job_id, file_id);
}

namespace {

// The read and the write run under one hold of the store lock, so two destinations that verify
// the same file at once cannot both store a first hash.
Result<std::optional<std::string>> record_hash(Connection& c, std::string_view job_id, std::int64_t file_id,
                                               std::string_view hash) {
    auto stored = TRY(c.query_value<std::optional<std::string>>(
        "SELECT source_hash FROM files WHERE job_id = ?1 AND id = ?2", job_id, file_id));
    // No hash is stored yet, so this one becomes the reference for later comparisons, and the
    // empty result reports no conflict.
    if (!stored) {
        TRY(c.execute("UPDATE files SET source_hash = ?3 WHERE job_id = ?1 AND id = ?2", job_id, file_id, hash));
        return std::optional<std::string>{};
    }
    // A returned value means a mismatch and carries the earlier hash, which stays in place. With
    // "aa" stored, "aa" gives an empty result and "bb" gives "aa".
    if (*stored == hash) return std::optional<std::string>{};
    return stored;
}

}  // namespace

Result<std::optional<std::string>> Store::record_source_hash(std::string_view job_id, std::int64_t file_id,
                                                             std::string_view hash) {
    auto c = lock();
    return record_hash(*c, job_id, file_id, hash);
}

Result<std::vector<std::optional<std::string>>> Store::record_source_hashes(
    std::string_view job_id, const std::vector<std::pair<std::int64_t, std::string>>& hashes) {
    auto c = lock();
    // One transaction covers the batch, and an error in the loop returns before the commit.
    // record_hash is called directly because the lock is already held.
    auto tx = TRY(Transaction::begin(*c));
    std::vector<std::optional<std::string>> earlier;
    earlier.reserve(hashes.size());
    // Results line up with the input by position. If a file appears twice, its second hash is
    // compared with the one the first entry may just have written.
    for (const auto& [file_id, hash] : hashes) earlier.push_back(TRY(record_hash(*c, job_id, file_id, hash)));
    TRY(tx.commit());
    return earlier;
}

// Returns the number of rows changed, summed over the stages, so one file whose preview and upload
// both failed adds 2. Among originals, a held one with original_id and part_size set goes back to
// 'uploading' and keeps its upload fields, while a failed one loses them and starts from 'pending'
// with restarts at 0.
Result<std::int64_t> Store::reset_failed(std::string_view job_id) {
    auto c = lock();
    std::int64_t changed = 0;
    changed += TRY(c->execute("UPDATE copies SET status = 'pending', error = NULL WHERE job_id = ?1 AND status = 'failed'",
                              job_id));
    changed += TRY(c->execute("UPDATE files SET preview_status = 'pending', preview_error = NULL "
                              "WHERE job_id = ?1 AND preview_status = 'failed'",
                              job_id));
    changed += TRY(c->execute("UPDATE files SET upload_status = 'pending', upload_error = NULL "
                              "WHERE job_id = ?1 AND upload_status = 'failed'",
                              job_id));
    changed += TRY(c->execute("UPDATE files SET video_status = 'pending', video_error = NULL "
                              "WHERE job_id = ?1 AND video_status = 'failed'",
                              job_id));
    changed += TRY(c->execute("UPDATE files SET cull_status = 'pending', cull_error = NULL "
                              "WHERE job_id = ?1 AND cull_status = 'failed'",
                              job_id));
    // Has to run before the update of originals, because the subquery finds the keys by status
    // 'failed', which that update replaces. Parts of held originals stay, since their uploads may
    // continue. The deleted rows are not added to the count.
    TRY(c->execute("DELETE FROM original_parts WHERE job_id = ?1 AND key IN "
                   "(SELECT key FROM originals WHERE job_id = ?1 AND status = 'failed')",
                   job_id));
    // Every right-hand side reads the row as it was before this statement.
    changed += TRY(c->execute(
        "UPDATE originals SET "
        "status = CASE WHEN status = 'held' AND original_id IS NOT NULL AND part_size IS NOT NULL "
        "  THEN 'uploading' ELSE 'pending' END, "
        "error = NULL, upgrade_url = NULL, "
        "original_id = CASE WHEN status = 'failed' THEN NULL ELSE original_id END, "
        "upload_id = CASE WHEN status = 'failed' THEN NULL ELSE upload_id END, "
        "part_size = CASE WHEN status = 'failed' THEN NULL ELSE part_size END, "
        "expires_at = CASE WHEN status = 'failed' THEN NULL ELSE expires_at END, "
        "restarts = CASE WHEN status = 'failed' THEN 0 ELSE restarts END "
        "WHERE job_id = ?1 AND status IN ('failed', 'held')",
        job_id));
    // The IS NOT NULL test keeps a job without a hold message out of the count; a job that has one
    // adds 1.
    changed += TRY(c->execute("UPDATE jobs SET originals_hold_error = NULL, originals_hold_upgrade_url = NULL "
                              "WHERE id = ?1 AND originals_hold_error IS NOT NULL",
                              job_id));
    return changed;
}

}  // namespace vedeve::db
