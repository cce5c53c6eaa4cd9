// The search index "search.db": the folders chosen for search, their photos and the photos of
// every culled job's Selects, each with its vector or the error that prevented one. One
// connection behind one lock serves every statement; nothing outside photo search reads the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.hpp"
#include "search/photo_vectors.hpp"
#include "search/selects.hpp"
#include "search/status.hpp"
#include "util/result.hpp"
#include "util/sync.hpp"

namespace vedeve::search {

// The model id stored with each vector; a vector of any other id counts as not indexed.
inline constexpr std::string_view kModelId = "embeddinggemma-2-q4@daa72c5";

}  // namespace vedeve::search

namespace vedeve::search::index {

// Run as one batch on every open. AUTOINCREMENT ids are never reused, so a removed photo's
// thumbnail name is never given to another photo; selects are keyed by (job, file) so that a
// file moving between Selects and Others keeps its row.
inline constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS folders (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  path TEXT NOT NULL UNIQUE,\n"
    "  added_at TEXT NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS photos (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,\n"
    "  path TEXT NOT NULL UNIQUE,\n"
    "  size INTEGER NOT NULL,\n"
    "  modified INTEGER NOT NULL,\n"
    "  embedding BLOB,\n"
    "  error TEXT,\n"
    "  model TEXT,\n"
    "  indexed_at TEXT\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS photos_folder ON photos(folder_id);\n"
    "CREATE TABLE IF NOT EXISTS selects (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  job_id TEXT NOT NULL,\n"
    "  file_id INTEGER NOT NULL,\n"
    "  job_name TEXT NOT NULL,\n"
    "  path TEXT NOT NULL,\n"
    "  size INTEGER NOT NULL,\n"
    "  modified INTEGER NOT NULL,\n"
    "  moment TEXT,\n"
    "  why TEXT,\n"
    "  embedding BLOB,\n"
    "  error TEXT,\n"
    "  model TEXT,\n"
    "  indexed_at TEXT,\n"
    "  UNIQUE (job_id, file_id)\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS selects_job ON selects(job_id);\n";

// Rows per pending batch: the indexer takes them in id order, so each batch goes on where the
// last one stopped.
inline constexpr std::int64_t kBatch = 32;

// One photo file found by the folder scan.
struct Seen {
    std::string path;            // the file's absolute path as text (invalid UTF-8 replaced)
    std::uint64_t size = 0;      // bytes, from the entry's own metadata
    std::uint64_t modified = 0;  // whole seconds since 1970; 0 when unknown or earlier
};

// A pending row: (id, path).
using Pending = std::vector<std::pair<std::int64_t, std::string>>;

class Index {
public:
    explicit Index(db::Connection conn) : conn_("search index mutex poisoned", std::move(conn)) {}

    // Every folder with its photo, vector and error counts, by path in byte order.
    Result<std::vector<Folder>> folders();
    // Up to 32 photos without a vector of the current model and without an error, lowest id first.
    Result<Pending> pending();
    // The same for the selects.
    Result<Pending> pending_selects();
    Result<std::int64_t> pending_selects_count();
    // Every photo with a vector of the current model, in the order SQLite returns the rows; a
    // vector stored as anything but a blob fails the whole read.
    Result<PhotoVectors> vectors();

    // Brings the rows of folder `folder_id` in step with `seen`, in one transaction: new paths
    // are inserted, a changed size or time makes a row pending again, and, only when the walk was
    // `complete`, rows of files no longer there are deleted. A folder removed meanwhile gets
    // nothing written. Returns the deleted ids, whose thumbnails the caller removes.
    Result<std::vector<std::int64_t>> update_folder(std::int64_t folder_id, const std::vector<Seen>& seen,
                                                    bool complete);

    // Brings the rows of job `job_id` in step with its current Selects `seen`, in one transaction:
    // a new file is inserted; a file of the same size and time keeps its vector, with path, moment
    // and reason written only when one differs; a file of another size or time is reset for the
    // indexer; rows of files not seen are deleted. `job_name` goes into every row written. Nothing
    // changes when a statement fails.
    Result<SelectsWritten> write_selects(std::string_view job_id, std::string_view job_name,
                                         const std::vector<SelectSeen>& seen);
    // Every select with its vector of the current model (empty for none or another model's), in
    // the order SQLite returns the rows; a column of an unexpected type fails the whole read.
    Result<std::vector<SelectVector>> select_vectors();

    // The connection, for the statements of the indexer, the folder commands and the selects sync.
    util::Guarded<db::Connection>::Lock lock() { return conn_.lock(); }

private:
    util::Guarded<db::Connection> conn_;
};

}  // namespace vedeve::search::index
