/*
 * Reads and updates the folder, photo and select rows that drive indexing. A folder scan inserts
 * or resets rows, which leaves them without a vector; the pending queries then hand them out in
 * batches until a vector of the current model or an error is stored. Each method takes the
 * connection's lock for its whole run, so a caller that already holds it must not call them.
 */
#include "search/index.hpp"

#include <unordered_map>

namespace vedeve::search::index {

namespace {

// IS NOT also holds when the model is NULL, where <> would give NULL and drop the row. A row with
// an error stays out until something clears that error.
constexpr const char* kPendingPhotos =
    "SELECT id, path FROM photos WHERE error IS NULL AND (embedding IS NULL OR model IS NOT ?) ORDER BY id LIMIT ?";
constexpr const char* kPendingSelects =
    "SELECT id, path FROM selects WHERE error IS NULL AND (embedding IS NULL OR model IS NOT ?) ORDER BY id LIMIT ?";

Result<Pending> read_pending(db::Connection& c, const char* sql) {
    auto st = TRY(c.prepare(sql));
    TRY(st.bind(kModelId, kBatch));
    Pending out;
    while (TRY(st.step())) out.emplace_back(TRY(st.get<std::int64_t>(0)), TRY(st.get<std::string>(1)));
    return out;
}

}  // namespace

Result<std::vector<Folder>> Index::folders() {
    auto c = lock();
    // The left join keeps folders without photos, and COUNT(p.id) gives 0 for them where COUNT(*)
    // would give 1.
    auto st = TRY(c->prepare(
        "SELECT f.id, f.path, COUNT(p.id), "
        "SUM(CASE WHEN p.embedding IS NOT NULL THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN p.error IS NOT NULL THEN 1 ELSE 0 END) "
        "FROM folders f LEFT JOIN photos p ON p.folder_id = f.id GROUP BY f.id ORDER BY f.path"));
    std::vector<Folder> out;
    while (TRY(st.step())) {
        Folder f;
        f.id = TRY(st.get<std::int64_t>(0));
        f.path = TRY(st.get<std::string>(1));
        f.photos = TRY(st.get<std::int64_t>(2));
        // A folder without photos sums to NULL.
        f.indexed = TRY(st.get<std::optional<std::int64_t>>(3)).value_or(0);
        f.failed = TRY(st.get<std::optional<std::int64_t>>(4)).value_or(0);
        out.push_back(std::move(f));
    }
    return out;
}

Result<Pending> Index::pending() {
    auto c = lock();
    return read_pending(*c, kPendingPhotos);
}

Result<Pending> Index::pending_selects() {
    auto c = lock();
    return read_pending(*c, kPendingSelects);
}

Result<std::int64_t> Index::pending_selects_count() {
    auto c = lock();
    // The condition must match the one in kPendingSelects, or the count and the batches disagree.
    // There is no limit here, so the count can exceed 32.
    auto st = TRY(c->prepare("SELECT COUNT(*) FROM selects WHERE error IS NULL AND (embedding IS NULL OR model IS NOT ?)"));
    TRY(st.bind(kModelId));
    TRY(st.step());
    return st.get<std::int64_t>(0);
}

Result<std::vector<std::int64_t>> Index::update_folder(std::int64_t folder_id, const std::vector<Seen>& seen,
                                                      bool complete) {
    struct Stored {
        std::int64_t id;
        std::uint64_t size;
        std::uint64_t modified;
        bool seen = false;
    };
    auto c = lock();
    auto tx = TRY(db::Transaction::begin(*c));
    std::vector<std::int64_t> deleted;
    // Checked inside the transaction, because the folder may have been removed while its files
    // were being walked, and new photo rows would then refer to a missing folder.
    if (TRY(c->query_value<std::int64_t>("SELECT COUNT(*) FROM folders WHERE id = ?", folder_id)) == 0) {
        TRY(tx.commit());
        return deleted;
    }
    std::unordered_map<std::string, Stored> stored;
    {
        auto st = TRY(c->prepare("SELECT path, id, size, modified FROM photos WHERE folder_id = ?"));
        TRY(st.bind(folder_id));
        while (TRY(st.step())) {
            stored.emplace(TRY(st.get<std::string>(0)),
                           Stored{TRY(st.get<std::int64_t>(1)), TRY(st.get<std::uint64_t>(2)), TRY(st.get<std::uint64_t>(3))});
        }
    }
    for (const auto& file : seen) {
        auto it = stored.find(file.path);
        if (it == stored.end()) {
            // New files are not added to `stored`, so the deletion pass sees only rows that
            // existed before. Paths are unique in the table, so a path listed twice in `seen`
            // would fail here if it was new.
            TRY(c->execute("INSERT INTO photos (folder_id, path, size, modified) VALUES (?, ?, ?, ?)", folder_id,
                           file.path, file.size, file.modified));
            continue;
        }
        it->second.seen = true;
        if (it->second.size != file.size || it->second.modified != file.modified) {
            // The row keeps its id, and with it its thumbnail name. Clearing the error gives a
            // file that failed before another try once it has changed.
            TRY(c->execute("UPDATE photos SET size = ?, modified = ?, embedding = NULL, error = NULL, model = NULL, "
                           "indexed_at = NULL WHERE id = ?",
                           file.size, file.modified, it->second.id));
        }
    }
    // After a partial walk, a missing path may just not have been reached, and deleting its row
    // would throw away a good vector.
    if (complete) {
        for (const auto& [path, row] : stored) {
            if (row.seen) continue;
            TRY(c->execute("DELETE FROM photos WHERE id = ?", row.id));
            deleted.push_back(row.id);
        }
    }
    TRY(tx.commit());
    return deleted;
}

}  // namespace vedeve::search::index
