/*
 * Keeps capture records and face counts in SQLite between runs. Rows are queued in memory, and a
 * flush takes the whole batch and writes it in one transaction; loading reads one root's rows
 * back. key() and file_time_of() are the two directions of the time conversion, so a changed unit
 * has to change in both. Database failures while loading or flushing are printed and go no
 * further, whereas open() returns its error.
 */
#include "facts/saved.hpp"

#include <cstdio>
#include <limits>
#include <system_error>

#include "util/text.hpp"

namespace vedeve::facts {

namespace {

// Size and time are plain columns outside the primary key, so a changed file replaces its old row
// instead of adding a second.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS captures (\n"
    "  root TEXT NOT NULL,\n"
    "  rel TEXT NOT NULL,\n"
    "  size INTEGER NOT NULL,\n"
    "  modified INTEGER,\n"
    "  at INTEGER NOT NULL,\n"
    "  source TEXT NOT NULL,\n"
    "  camera TEXT,\n"
    "  PRIMARY KEY (root, rel)\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS faces (\n"
    "  root TEXT NOT NULL,\n"
    "  rel TEXT NOT NULL,\n"
    "  size INTEGER NOT NULL,\n"
    "  modified INTEGER,\n"
    "  faces INTEGER,\n"
    "  PRIMARY KEY (root, rel)\n"
    ");\n";

constexpr std::int64_t kNanos = 1'000'000'000;

// Version 1: EXIF blocks with one damaged directory are read tolerantly. Dates saved before it
// may be a modification time where the EXIF date is now found, so they are read again once.
constexpr std::int64_t kVersion = 1;

// A new database reports user_version 0, so it passes through here once too, with nothing to
// delete. The deletion and the new version commit together: an interruption can't leave old dates
// marked as current. Face counts stay.
Result<void> upgrade(db::Connection& c) {
    auto version = TRY(c.query_value<std::int64_t>("PRAGMA user_version"));
    if (version >= kVersion) return {};
    auto tx = TRY(db::Transaction::begin(c));
    TRY(c.execute("DELETE FROM captures"));
    TRY(c.execute_batch("PRAGMA user_version = " + std::to_string(kVersion)));
    return tx.commit();
}

void diagnose(const char* what, const error::AppError& e) {
    std::fprintf(stderr, "source facts: %s (%s)\n", what, e.display().c_str());
    std::fflush(stderr);
}

Result<std::vector<StoredCapture>> read_captures(db::Connection& c, std::string_view root) {
    auto st = TRY(c.cached("SELECT rel, size, modified, at, source, camera FROM captures WHERE root = ?1"));
    TRY(st.bind(root));
    std::vector<StoredCapture> out;
    while (TRY(st.step())) {
        StoredCapture row;
        row.rel = TRY(st.get<std::string>(0));
        // Sizes are stored as signed integers; casting back restores the original value, even
        // above the signed maximum.
        row.size = static_cast<std::uint64_t>(TRY(st.get<std::int64_t>(1)));
        row.modified = file_time_of(TRY(st.get<std::optional<std::int64_t>>(2)));
        row.capture.at = TRY(st.get<std::int64_t>(3));
        auto source = capture::parse_source(TRY(st.get<std::string>(4)));
        row.capture.camera = TRY(st.get<std::optional<std::string>>(5));
        if (!source) continue;  // not a source this program writes: read the file again
        row.capture.source = *source;
        out.push_back(std::move(row));
    }
    return out;
}

Result<std::vector<StoredFaces>> read_faces(db::Connection& c, std::string_view root) {
    auto st = TRY(c.cached("SELECT rel, size, modified, faces FROM faces WHERE root = ?1"));
    TRY(st.bind(root));
    std::vector<StoredFaces> out;
    while (TRY(st.step())) {
        StoredFaces row;
        row.rel = TRY(st.get<std::string>(0));
        row.size = static_cast<std::uint64_t>(TRY(st.get<std::int64_t>(1)));
        row.modified = file_time_of(TRY(st.get<std::optional<std::int64_t>>(2)));
        // NULL is a stored outcome, that the analysis gave no answer, and differs from having no
        // row.
        row.faces = TRY(st.get<std::optional<std::uint32_t>>(3));
        out.push_back(std::move(row));
    }
    return out;
}

Result<void> write(db::Connection& c, const Pending& rows) {
    auto tx = TRY(db::Transaction::begin(c));
    for (const auto& r : rows.captures) {
        TRY(c.execute("INSERT OR REPLACE INTO captures (root, rel, size, modified, at, source, camera) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                      r.key.root, r.key.rel, static_cast<std::int64_t>(r.key.size), r.key.modified, r.capture.at,
                      capture::source_text(r.capture.source), r.capture.camera));
    }
    for (const auto& r : rows.faces) {
        TRY(c.execute("INSERT OR REPLACE INTO faces (root, rel, size, modified, faces) VALUES (?1, ?2, ?3, ?4, ?5)",
                      r.key.root, r.key.rel, static_cast<std::int64_t>(r.key.size), r.key.modified, r.faces));
    }
    // REPLACE gives a rewritten row a new highest rowid, so the trim drops the rows written
    // longest ago. With a highest rowid of 300500, rows up to 500 go. Gaps left by replaced rows
    // count too, so fewer than kMaxRows may remain. In an empty table MAX is NULL and nothing
    // matches.
    TRY(c.execute("DELETE FROM captures WHERE rowid <= (SELECT MAX(rowid) FROM captures) - ?1", Saved::kMaxRows));
    TRY(c.execute("DELETE FROM faces WHERE rowid <= (SELECT MAX(rowid) FROM faces) - ?1", Saved::kMaxRows));
    return tx.commit();
}

}  // namespace

Key key(const std::filesystem::path& root, const scan::ScannedFile& file) {
    Key k;
    k.root = util::lossy_utf8(root.native());
    k.rel = file.rel_path;
    k.size = file.size;
    if (file.modified && file.modified->secs >= 0) {
        constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
        std::int64_t nanos = file.modified->nanos;
        // Tests by division, since the multiplication itself could overflow. 5 seconds and 7
        // nanoseconds give 5000000007; a time past the limit leaves the field empty.
        if (file.modified->secs <= (max - nanos) / kNanos) k.modified = file.modified->secs * kNanos + nanos;
    }
    return k;
}

std::optional<scan::FileTime> file_time_of(std::optional<std::int64_t> nanos) {
    if (!nanos || *nanos < 0) return std::nullopt;
    return scan::FileTime{*nanos / kNanos, static_cast<std::uint32_t>(*nanos % kNanos)};
}

Result<std::unique_ptr<Saved>> Saved::open(const std::filesystem::path& path) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return Err(error::AppError(error::IoError::from_errno(ec.value())));
    }
    auto conn = TRY(db::Connection::open(path.string()));
    TRY(conn.execute_batch("PRAGMA journal_mode = WAL"));
    TRY(conn.execute_batch("PRAGMA synchronous = NORMAL"));
    // The tables must exist before upgrade(), which deletes from one of them.
    TRY(conn.execute_batch(kSchema));
    TRY(upgrade(conn));
    return std::unique_ptr<Saved>(new Saved(std::move(conn)));
}

// Holds the connection for both reads, so no flush through this object falls between them. Rows
// still pending aren't included.
Saved::Loaded Saved::load(std::string_view root) {
    Loaded out;
    auto c = conn_.lock();
    if (auto rows = read_captures(*c, root)) out.captures = std::move(*rows);
    else diagnose("couldn't read saved dates", rows.error());
    if (auto rows = read_faces(*c, root)) out.faces = std::move(*rows);
    else diagnose("couldn't read saved face counts", rows.error());
    return out;
}

// The two lists are counted apart: the 499th waiting capture gives false and the 500th true,
// whatever the number of faces. Nothing is written until flush().
bool Saved::queue(CaptureRow row) {
    auto p = pending_.lock();
    p->captures.push_back(std::move(row));
    return p->captures.size() >= kFlushAt;
}

bool Saved::queue(FaceRow row) {
    auto p = pending_.lock();
    p->faces.push_back(std::move(row));
    return p->faces.size() >= kFlushAt;
}

void Saved::flush() {
    Pending taken;
    {
        // The swap empties the queue in this short scope, so that workers can go on queueing while
        // the batch is written.
        auto p = pending_.lock();
        std::swap(taken, *p);
    }
    if (taken.captures.empty() && taken.faces.empty()) return;
    auto c = conn_.lock();
    // A failed batch is reported and dropped, not queued again.
    if (auto r = write(*c, taken); !r) diagnose("couldn't save", r.error());
}

}  // namespace vedeve::facts
