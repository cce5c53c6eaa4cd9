/*
 * Holds the SQLite schema of the job store as SQL text, with the columns that tables gain by
 * migration. A database is built in order: create_tables, the missing columns from migrations(),
 * create_indexes, progress_tables, fill_progress_tables and progress_triggers. Indexes, fill and
 * triggers name cull_status or cull_place, which exist only after the migrations. From then on the
 * triggers keep the counter tables in step with files, copies and originals. New files and copies
 * are the exception: count_new_job and count_new_copies add them once, in the transaction that
 * inserts them.
 */
#include "db/schema.hpp"

namespace vedeve::db::schema {

// IF NOT EXISTS leaves a table that is already there as it is, so a column added only to this text
// never reaches an existing database; it needs an entry in migrations() too. File ids are unique
// only within a job: the key is (job_id, id), so file 1 can exist in two jobs, and SQLite assigns
// no id by itself. Deleting a job cascades to its destinations, files and originals, and through
// those to copies, cull_signals and original_parts, but only on connections with foreign_keys
// switched on. originals.file_id and copies.dest_idx have no foreign key of their own.
const char* const create_tables = R"sql(
CREATE TABLE IF NOT EXISTS jobs (
    id TEXT PRIMARY KEY,
    created_at TEXT NOT NULL,
    source TEXT NOT NULL,
    source_label TEXT NOT NULL,
    folder_name TEXT NOT NULL,
    gallery_id TEXT NOT NULL,
    gallery_title TEXT NOT NULL,
    status TEXT NOT NULL,
    first_visible_at TEXT,
    preview_long_edge INTEGER NOT NULL,
    preview_quality INTEGER NOT NULL,
    pair_mode TEXT NOT NULL DEFAULT 'both',
    raw_folder TEXT,
    jpeg_folder TEXT,
    target_collection_id TEXT,
    server TEXT,
    workspace_id TEXT
);
CREATE TABLE IF NOT EXISTS destinations (
    job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
    idx INTEGER NOT NULL,
    path TEXT NOT NULL,
    role TEXT NOT NULL DEFAULT 'full',
    PRIMARY KEY (job_id, idx)
);
CREATE TABLE IF NOT EXISTS files (
    job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
    id INTEGER NOT NULL,
    rel_path TEXT NOT NULL,
    dest_rel TEXT,
    size INTEGER NOT NULL,
    kind TEXT NOT NULL,
    source_hash TEXT,
    preview_status TEXT NOT NULL,
    preview_path TEXT,
    preview_error TEXT,
    upload_status TEXT NOT NULL,
    asset_id TEXT,
    upload_error TEXT,
    uploaded_at TEXT,
    video_status TEXT NOT NULL DEFAULT 'n/a',
    video_id TEXT,
    video_upload_url TEXT,
    video_upload_stream TEXT,
    video_sent INTEGER NOT NULL DEFAULT 0,
    video_error TEXT,
    video_upgrade_url TEXT,
    PRIMARY KEY (job_id, id)
);
CREATE TABLE IF NOT EXISTS copies (
    job_id TEXT NOT NULL,
    file_id INTEGER NOT NULL,
    dest_idx INTEGER NOT NULL,
    status TEXT NOT NULL,
    error TEXT,
    PRIMARY KEY (job_id, file_id, dest_idx),
    FOREIGN KEY (job_id, file_id) REFERENCES files(job_id, id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS originals (
    job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
    key TEXT NOT NULL,
    file_id INTEGER,
    rel_path TEXT NOT NULL,
    path TEXT NOT NULL DEFAULT '',
    original_id TEXT,
    upload_id TEXT,
    part_size INTEGER,
    expires_at TEXT,
    status TEXT NOT NULL DEFAULT 'pending',
    sha256 TEXT,
    size INTEGER,
    error TEXT,
    upgrade_url TEXT,
    restarts INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (job_id, key)
);
CREATE TABLE IF NOT EXISTS original_parts (
    job_id TEXT NOT NULL,
    key TEXT NOT NULL,
    n INTEGER NOT NULL,
    etag TEXT NOT NULL,
    PRIMARY KEY (job_id, key, n),
    FOREIGN KEY (job_id, key) REFERENCES originals(job_id, key) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS cull_signals (
    job_id TEXT NOT NULL,
    file_id INTEGER NOT NULL,
    captured_at INTEGER NOT NULL,
    sharp REAL NOT NULL,
    peak REAL NOT NULL,
    face_sharp REAL,
    embedding BLOB,
    model TEXT,
    faces TEXT,
    camera TEXT,
    width INTEGER,
    height INTEGER,
    lens TEXT,
    focal_mm REAL,
    f_number REAL,
    exposure TEXT,
    iso INTEGER,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (job_id, file_id),
    FOREIGN KEY (job_id, file_id) REFERENCES files(job_id, id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

// Run after the migrations, since files_cull_status and files_job_progress need cull_status, which
// create_tables does not make. files_job_progress also carries size and video_sent, so totals per
// state of one job can be summed from the index without reading the rows. The indexes with a WHERE
// hold just the matching rows, and SQLite uses one only if the query's own conditions imply that
// WHERE: a query for failed uploads must say upload_status = 'failed' to get files_upload_failed.
// IF NOT EXISTS goes by name, so a changed definition under an old name has no effect on an
// existing database.
const char* const create_indexes = R"sql(
CREATE INDEX IF NOT EXISTS files_video_status ON files(video_status);
CREATE INDEX IF NOT EXISTS files_cull_status ON files(cull_status);
CREATE INDEX IF NOT EXISTS files_job_progress ON files(job_id, upload_status, preview_status, video_status,
    cull_status, size, video_sent);
CREATE INDEX IF NOT EXISTS files_job_preview ON files(job_id, preview_status);
CREATE INDEX IF NOT EXISTS files_job_video ON files(job_id, video_status);
CREATE INDEX IF NOT EXISTS copies_job_destination ON copies(job_id, dest_idx, status);
CREATE INDEX IF NOT EXISTS copies_job_status ON copies(job_id, status);
CREATE INDEX IF NOT EXISTS files_job_video_id ON files(job_id, video_status, id);
CREATE INDEX IF NOT EXISTS originals_job_status ON originals(job_id, status);
CREATE INDEX IF NOT EXISTS copies_job_failed ON copies(job_id, file_id, dest_idx) WHERE status = 'failed';
CREATE INDEX IF NOT EXISTS files_preview_failed ON files(job_id, id) WHERE preview_status = 'failed';
CREATE INDEX IF NOT EXISTS files_unsupported ON files(job_id, id) WHERE preview_status = 'unsupported';
CREATE INDEX IF NOT EXISTS files_preview_plan ON files(job_id, id) WHERE preview_status = 'plan';
CREATE INDEX IF NOT EXISTS files_upload_failed ON files(job_id, id) WHERE upload_status = 'failed';
CREATE INDEX IF NOT EXISTS originals_job_failed_held ON originals(job_id, key) WHERE status IN ('failed', 'held');
CREATE INDEX IF NOT EXISTS files_video_notice ON files(job_id, id) WHERE video_status = 'off' AND video_error IS NOT NULL;
CREATE INDEX IF NOT EXISTS originals_job_problem ON originals(job_id, key)
    WHERE status IN ('held', 'failed') AND error IS NOT NULL;
)sql";

// Each counter row is a bucket for one combination of states: two files of 300 and 500 bytes with
// equal states share a file_counts row with files 2 and size 800. The primary key covers the whole
// combination, which is what the upserts in the triggers conflict on; a new state column must join
// the key and each statement that writes the table. Triggers subtract but do not remove emptied
// buckets, so readers can meet rows with a count of 0. The counter tables have no foreign key to
// jobs; progress_counts_job_delete clears them. skipped_links cascades and holds a path once per
// job.
const char* const progress_tables = R"sql(
CREATE TABLE IF NOT EXISTS file_counts (
    job_id TEXT NOT NULL,
    upload_status TEXT NOT NULL,
    preview_status TEXT NOT NULL,
    video_status TEXT NOT NULL,
    cull_status TEXT NOT NULL,
    raw_place TEXT NOT NULL,
    files INTEGER NOT NULL DEFAULT 0,
    size INTEGER NOT NULL DEFAULT 0,
    video_sent INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (job_id, upload_status, preview_status, video_status, cull_status, raw_place)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS copy_counts (
    job_id TEXT NOT NULL,
    dest_idx INTEGER NOT NULL,
    status TEXT NOT NULL,
    selects INTEGER NOT NULL,
    copies INTEGER NOT NULL DEFAULT 0,
    bytes INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (job_id, dest_idx, status, selects)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS original_counts (
    job_id TEXT NOT NULL,
    status TEXT NOT NULL,
    raw_place TEXT NOT NULL,
    originals INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (job_id, status, raw_place)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS skipped_links (
    job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
    rel_path TEXT NOT NULL,
    PRIMARY KEY (job_id, rel_path)
);
)sql";

// Rebuilds the counters from the rows. The deletes come first, so it can run again without
// doubling anything and the plain INSERTs meet no conflict. It writes only counter tables, so it
// fires none of the progress triggers. Its raw_place CASE must match theirs, or a later change
// would subtract from a bucket that was never filled. IS 'selects' yields 0 for a null cull_place,
// where = would yield null and break NOT NULL. Copies of 10, 20 and 30 bytes in one state on one
// destination, the first a Select, give selects 1 with 10 bytes and selects 0 with 50.
const char* const fill_progress_tables = R"sql(
DELETE FROM file_counts;
DELETE FROM copy_counts;
DELETE FROM original_counts;
INSERT INTO file_counts (job_id, upload_status, preview_status, video_status, cull_status, raw_place, files, size,
                         video_sent)
    SELECT job_id, upload_status, preview_status, video_status, cull_status, CASE WHEN kind <> 'raw' THEN '-' WHEN cull_place IS NULL THEN '' WHEN cull_place = 'selects' THEN 'selects' ELSE 'other' END, COUNT(*), SUM(size),
           SUM(video_sent)
    FROM files GROUP BY 1, 2, 3, 4, 5, 6;
INSERT INTO original_counts (job_id, status, raw_place, originals)
    SELECT o.job_id, o.status, CASE WHEN f.kind <> 'raw' THEN '-' WHEN f.cull_place IS NULL THEN '' WHEN f.cull_place = 'selects' THEN 'selects' ELSE 'other' END, COUNT(*)
    FROM originals o JOIN files f ON f.job_id = o.job_id AND f.id = o.file_id WHERE f.kind = 'raw' GROUP BY 1, 2, 3;
INSERT INTO copy_counts (job_id, dest_idx, status, selects, copies, bytes)
    SELECT c.job_id, c.dest_idx, c.status, f.cull_place IS 'selects', COUNT(*), SUM(f.size)
    FROM copies c JOIN files f ON f.job_id = c.job_id AND f.id = c.file_id
    GROUP BY c.job_id, c.dest_idx, c.status, f.cull_place IS 'selects';
)sql";

// A file's "raw place" is "-" for a file that is not RAW, else where the cull placed it: "" (not
// placed), "selects" or "other"; the RAW-originals progress counts by it.
// Each change of a counted column moves its row from one bucket to another in the same
// statement, so the counters can never disagree with the rows, whichever code path writes them.
// A job's files and copies are counted once, together, by the transaction that creates them
// (`count_new_job`): a trigger per inserted row would make a card of 100,000 files slow to start.
// Rows leave only with their job (the cascade from "jobs"); the job's buckets go with it.
const char* const progress_triggers = R"sql(
CREATE TRIGGER IF NOT EXISTS file_counts_delete AFTER DELETE ON files BEGIN
    UPDATE file_counts SET files = files - 1, size = size - OLD.size, video_sent = video_sent - OLD.video_sent
    WHERE job_id = OLD.job_id AND upload_status = OLD.upload_status AND preview_status = OLD.preview_status
      AND video_status = OLD.video_status AND cull_status = OLD.cull_status
      AND raw_place = CASE WHEN OLD.kind <> 'raw' THEN '-' WHEN OLD.cull_place IS NULL THEN '' WHEN OLD.cull_place = 'selects' THEN 'selects' ELSE 'other' END;
END;
CREATE TRIGGER IF NOT EXISTS file_counts_update
AFTER UPDATE OF job_id, upload_status, preview_status, video_status, cull_status, size, video_sent, kind, cull_place
ON files BEGIN
    UPDATE file_counts SET files = files - 1, size = size - OLD.size, video_sent = video_sent - OLD.video_sent
    WHERE job_id = OLD.job_id AND upload_status = OLD.upload_status AND preview_status = OLD.preview_status
      AND video_status = OLD.video_status AND cull_status = OLD.cull_status
      AND raw_place = CASE WHEN OLD.kind <> 'raw' THEN '-' WHEN OLD.cull_place IS NULL THEN '' WHEN OLD.cull_place = 'selects' THEN 'selects' ELSE 'other' END;
    INSERT INTO file_counts (job_id, upload_status, preview_status, video_status, cull_status, raw_place, files, size,
                             video_sent)
    VALUES (NEW.job_id, NEW.upload_status, NEW.preview_status, NEW.video_status, NEW.cull_status,
            CASE WHEN NEW.kind <> 'raw' THEN '-' WHEN NEW.cull_place IS NULL THEN '' WHEN NEW.cull_place = 'selects' THEN 'selects' ELSE 'other' END, 1, NEW.size, NEW.video_sent)
    ON CONFLICT DO UPDATE SET files = files + 1, size = size + excluded.size, video_sent = video_sent + excluded.video_sent;
END;
CREATE TRIGGER IF NOT EXISTS copy_counts_files_update AFTER UPDATE OF size, cull_place ON files BEGIN
    UPDATE copy_counts SET copies = copies - 1, bytes = bytes - OLD.size
    WHERE job_id = OLD.job_id AND selects = (OLD.cull_place IS 'selects')
      AND (dest_idx, status) IN (SELECT dest_idx, status FROM copies WHERE job_id = OLD.job_id AND file_id = OLD.id);
    INSERT INTO copy_counts (job_id, dest_idx, status, selects, copies, bytes)
    SELECT job_id, dest_idx, status, NEW.cull_place IS 'selects', 1, NEW.size FROM copies
    WHERE job_id = NEW.job_id AND file_id = NEW.id
    ON CONFLICT DO UPDATE SET copies = copies + 1, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER IF NOT EXISTS copy_counts_delete AFTER DELETE ON copies BEGIN
    UPDATE copy_counts SET copies = copies - 1,
        bytes = bytes - COALESCE((SELECT size FROM files WHERE job_id = OLD.job_id AND id = OLD.file_id), 0)
    WHERE job_id = OLD.job_id AND dest_idx = OLD.dest_idx AND status = OLD.status
      AND selects = COALESCE((SELECT cull_place IS 'selects' FROM files WHERE job_id = OLD.job_id AND id = OLD.file_id), 0);
END;
CREATE TRIGGER IF NOT EXISTS copy_counts_update AFTER UPDATE OF job_id, file_id, dest_idx, status ON copies
WHEN OLD.status IS NOT NEW.status OR OLD.job_id IS NOT NEW.job_id OR OLD.file_id IS NOT NEW.file_id
  OR OLD.dest_idx IS NOT NEW.dest_idx BEGIN
    UPDATE copy_counts SET copies = copies - 1,
        bytes = bytes - COALESCE((SELECT size FROM files WHERE job_id = OLD.job_id AND id = OLD.file_id), 0)
    WHERE job_id = OLD.job_id AND dest_idx = OLD.dest_idx AND status = OLD.status
      AND selects = COALESCE((SELECT cull_place IS 'selects' FROM files WHERE job_id = OLD.job_id AND id = OLD.file_id), 0);
    INSERT INTO copy_counts (job_id, dest_idx, status, selects, copies, bytes)
    SELECT NEW.job_id, NEW.dest_idx, NEW.status, f.cull_place IS 'selects', 1, f.size FROM files f
    WHERE f.job_id = NEW.job_id AND f.id = NEW.file_id
    ON CONFLICT DO UPDATE SET copies = copies + 1, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER IF NOT EXISTS original_counts_insert AFTER INSERT ON originals BEGIN
    INSERT INTO original_counts (job_id, status, raw_place, originals)
    SELECT NEW.job_id, NEW.status, CASE WHEN f.kind <> 'raw' THEN '-' WHEN f.cull_place IS NULL THEN '' WHEN f.cull_place = 'selects' THEN 'selects' ELSE 'other' END, 1 FROM files f
    WHERE f.job_id = NEW.job_id AND f.id = NEW.file_id AND f.kind = 'raw'
    ON CONFLICT DO UPDATE SET originals = originals + 1;
END;
CREATE TRIGGER IF NOT EXISTS original_counts_delete AFTER DELETE ON originals BEGIN
    UPDATE original_counts SET originals = originals - 1
    WHERE job_id = OLD.job_id AND status = OLD.status AND raw_place =
        (SELECT CASE WHEN f.kind <> 'raw' THEN '-' WHEN f.cull_place IS NULL THEN '' WHEN f.cull_place = 'selects' THEN 'selects' ELSE 'other' END FROM files f WHERE f.job_id = OLD.job_id AND f.id = OLD.file_id AND f.kind = 'raw');
END;
CREATE TRIGGER IF NOT EXISTS original_counts_update AFTER UPDATE OF job_id, file_id, status ON originals
WHEN OLD.status IS NOT NEW.status OR OLD.job_id IS NOT NEW.job_id OR OLD.file_id IS NOT NEW.file_id BEGIN
    UPDATE original_counts SET originals = originals - 1
    WHERE job_id = OLD.job_id AND status = OLD.status AND raw_place =
        (SELECT CASE WHEN f.kind <> 'raw' THEN '-' WHEN f.cull_place IS NULL THEN '' WHEN f.cull_place = 'selects' THEN 'selects' ELSE 'other' END FROM files f WHERE f.job_id = OLD.job_id AND f.id = OLD.file_id AND f.kind = 'raw');
    INSERT INTO original_counts (job_id, status, raw_place, originals)
    SELECT NEW.job_id, NEW.status, CASE WHEN f.kind <> 'raw' THEN '-' WHEN f.cull_place IS NULL THEN '' WHEN f.cull_place = 'selects' THEN 'selects' ELSE 'other' END, 1 FROM files f
    WHERE f.job_id = NEW.job_id AND f.id = NEW.file_id AND f.kind = 'raw'
    ON CONFLICT DO UPDATE SET originals = originals + 1;
END;
CREATE TRIGGER IF NOT EXISTS original_counts_files_update AFTER UPDATE OF kind, cull_place ON files BEGIN
    UPDATE original_counts SET originals = originals - o.n
    FROM (SELECT status, COUNT(*) AS n FROM originals WHERE job_id = OLD.job_id AND file_id = OLD.id GROUP BY status) o
    WHERE original_counts.job_id = OLD.job_id AND original_counts.status = o.status AND OLD.kind = 'raw'
      AND original_counts.raw_place = CASE WHEN OLD.kind <> 'raw' THEN '-' WHEN OLD.cull_place IS NULL THEN '' WHEN OLD.cull_place = 'selects' THEN 'selects' ELSE 'other' END;
    INSERT INTO original_counts (job_id, status, raw_place, originals)
    SELECT NEW.job_id, status, CASE WHEN NEW.kind <> 'raw' THEN '-' WHEN NEW.cull_place IS NULL THEN '' WHEN NEW.cull_place = 'selects' THEN 'selects' ELSE 'other' END, COUNT(*) FROM originals
    WHERE job_id = NEW.job_id AND file_id = NEW.id AND NEW.kind = 'raw' GROUP BY status
    ON CONFLICT DO UPDATE SET originals = originals + excluded.originals;
END;
CREATE TRIGGER IF NOT EXISTS progress_counts_job_delete AFTER DELETE ON jobs BEGIN
    DELETE FROM file_counts WHERE job_id = OLD.id;
    DELETE FROM copy_counts WHERE job_id = OLD.id;
    DELETE FROM original_counts WHERE job_id = OLD.id;
END;
)sql";

// Bind the job id to ?1 and run this once, after the job's files are inserted, as no trigger
// counts inserted files. A second run adds everything again: 100 files would show as 200. The
// files must not change state before it either: file_counts_update would find no old bucket to
// subtract from, add 1 to the new one, and this statement would then count the same file again. A
// job without files forms no group and adds no row. Originals are not counted here, because
// original_counts_insert counts each as it is inserted.
const char* const count_new_job = R"sql(
INSERT INTO file_counts (job_id, upload_status, preview_status, video_status, cull_status, raw_place, files, size,
                         video_sent)
    SELECT job_id, upload_status, preview_status, video_status, cull_status,
           CASE WHEN kind <> 'raw' THEN '-' WHEN cull_place IS NULL THEN '' WHEN cull_place = 'selects' THEN 'selects'
                ELSE 'other' END, COUNT(*), SUM(size), SUM(video_sent)
    FROM files WHERE job_id = ?1 GROUP BY 1, 2, 3, 4, 5, 6
    ON CONFLICT DO UPDATE SET files = files + excluded.files, size = size + excluded.size,
        video_sent = video_sent + excluded.video_sent;
)sql";

// The counterpart for copies, also run once per job with the id in ?1. Both the files and the
// copies must be inserted by then, since the size and the cull place come from the joined file. A
// file counts once for each destination: 100 bytes going to two destinations add 100 to each one's
// buckets, not 200 to one. While cull_place is null the copies land under selects 0;
// copy_counts_files_update moves them when the file is placed. Its order relative to count_new_job
// does not matter, as neither reads what the other writes.
const char* const count_new_copies = R"sql(
INSERT INTO copy_counts (job_id, dest_idx, status, selects, copies, bytes)
    SELECT c.job_id, c.dest_idx, c.status, f.cull_place IS 'selects', COUNT(*), SUM(f.size)
    FROM copies c JOIN files f ON f.job_id = c.job_id AND f.id = c.file_id WHERE c.job_id = ?1 GROUP BY 1, 2, 3, 4
    ON CONFLICT DO UPDATE SET copies = copies + excluded.copies, bytes = bytes + excluded.bytes;
)sql";

// Gives, per table, the columns an older database may lack, each as a name and the declaration for
// ALTER TABLE ADD COLUMN. Fresh databases need the list as well, because columns such as review,
// cull_status and cull_place appear nowhere in create_tables. Others, such as pair_mode and role,
// are in both places. SQLite has no IF NOT EXISTS for ADD COLUMN and fails on a duplicate name, so
// an entry may be applied only where the table does not have that column yet.
const std::vector<TableMigrations>& migrations() {
    // Built on the first call and then shared; C++ makes that initialization happen once even with
    // several threads calling. SQLite refuses to add a NOT NULL column without a non-null default,
    // so each NOT NULL entry has one. Rows already stored take that default: an old job reads
    // originals 'off', an old destination role 'full', an old file cull_status 'n/a'. For a column
    // that create_tables also declares, keep both declarations equal, or new and upgraded
    // databases would behave differently.
    static const std::vector<TableMigrations> lists{
        {"jobs",
         {{"pair_mode", "TEXT NOT NULL DEFAULT 'both'"},
          {"raw_folder", "TEXT"},
          {"jpeg_folder", "TEXT"},
          {"target_collection_id", "TEXT"},
          {"review", "INTEGER NOT NULL DEFAULT 0"},
          {"server", "TEXT"},
          {"workspace_id", "TEXT"},
          {"filters", "TEXT"},
          {"job_number", "TEXT"},
          {"job_name", "TEXT"},
          {"card_number", "INTEGER"},
          {"card_name", "TEXT"},
          {"card_folder_name", "TEXT"},
          {"active_ms", "INTEGER NOT NULL DEFAULT 0"},
          {"cull", "INTEGER NOT NULL DEFAULT 0"},
          {"originals", "TEXT NOT NULL DEFAULT 'off'"},
          {"originals_hold_error", "TEXT"},
          {"originals_hold_upgrade_url", "TEXT"},
          {"handoff_at", "TEXT"},
          {"cull_started_at", "TEXT"},
          {"cull_scored_at", "TEXT"},
          {"cull_done_at", "TEXT"},
          {"hidden_at", "TEXT"},
          {"select_first", "INTEGER NOT NULL DEFAULT 0"},
          {"selects_copy_at", "TEXT"},
          {"handoff_problems", "TEXT"}}},
        {"files",
         {{"face_count", "INTEGER"},
          {"dest_rel", "TEXT"},
          {"rotate", "INTEGER NOT NULL DEFAULT 0"},
          {"straighten", "REAL NOT NULL DEFAULT 0"},
          {"eyes_closed_count", "INTEGER"},
          {"eyes_closed_main", "INTEGER"},
          {"video_status", "TEXT NOT NULL DEFAULT 'n/a'"},
          {"video_id", "TEXT"},
          {"video_upload_url", "TEXT"},
          {"video_upload_stream", "TEXT"},
          {"video_sent", "INTEGER NOT NULL DEFAULT 0"},
          {"video_error", "TEXT"},
          {"video_upgrade_url", "TEXT"},
          {"cull_status", "TEXT NOT NULL DEFAULT 'n/a'"},
          {"cull_error", "TEXT"},
          {"cull_override", "TEXT"},
          {"judge_moment", "TEXT"},
          {"judge_people", "INTEGER"},
          {"judge_keep", "INTEGER"},
          {"judge_issues", "TEXT"},
          {"judge_why", "TEXT"},
          {"judge_model", "TEXT"},
          {"judge_status", "TEXT"},
          {"cull_place", "TEXT"}}},
        {"destinations", {{"role", "TEXT NOT NULL DEFAULT 'full'"}}},
        {"cull_signals",
         {{"faces", "TEXT"},
          {"camera", "TEXT"},
          {"width", "INTEGER"},
          {"height", "INTEGER"},
          {"lens", "TEXT"},
          {"focal_mm", "REAL"},
          {"f_number", "REAL"},
          {"exposure", "TEXT"},
          {"iso", "INTEGER"}}},
    };
    // The static list outlives the call, so the returned reference stays valid until the program
    // exits.
    return lists;
}

}  // namespace vedeve::db::schema
