// Job records and lifecycle: creation with everything that belongs to a job, the job row, status
// changes, account, delete, hide and the job's time stamps.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "db/card_check.hpp"
#include "db/schema.hpp"
#include "db/store.hpp"
#include "util/json.hpp"

namespace vedeve::db {
namespace {

// Starting values for the preview_status, upload_status and video_status of a new file row. The
// pointers refer to string literals, so nothing has to be freed.
struct Stages {
    const char* preview;
    const char* upload;
    const char* video;
};

// Without a gallery, or for a file of no known kind, nothing is published and all three stages are
// "n/a". An unpaired JPEG in a job with review gets "pending", "review", "n/a"; the same file
// without review gets "pending" twice. A video starts as "off", which counts() does not include
// among the videos.
Stages initial_stages(const std::optional<media::Kind>& kind, bool gallery, bool paired, bool review) {
    if (!gallery || !kind) return {"n/a", "n/a", "n/a"};
    switch (*kind) {
        case media::Kind::Jpeg:
        case media::Kind::Raw:
            // A paired file takes no preview or upload of its own. Its upload stage is "n/a", so
            // counts() puts it under paired and not under photos.
            if (paired) return {"paired", "n/a", "n/a"};
            return {"pending", review ? "review" : "pending", "n/a"};
        case media::Kind::Image: return {"pending", review ? "review" : "pending", "n/a"};
        case media::Kind::Unsupported: return {"unsupported", "n/a", "n/a"};
        case media::Kind::Video: return {"n/a", "n/a", "off"};
    }
    return {"n/a", "n/a", "n/a"};
}

// Decides which files of a cull job start with cull_status "pending". Pairing is not considered,
// so both files of a pair qualify.
bool is_photo(const std::optional<media::Kind>& kind) {
    return kind && (*kind == media::Kind::Jpeg || *kind == media::Kind::Raw || *kind == media::Kind::Image);
}

// The writer of the filters cannot fail; should it ever throw, the process stops with the label.
std::string filters_text(const filter::Filters& f) {
    try {
        return filter::write_filters(f);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "filters serialize: %s\n", e.what());
        std::abort();
    }
}

// The status is the literal 'running' in the SQL, so there are 24 columns but 23 parameters, and
// from preview_long_edge on the parameter number is one less than the column's position. A new
// column needs its place in the column list, the VALUES and the bind call alike.
Result<void> insert_job(Connection& c, const NewJob& job, const std::optional<std::string>& card_folder_name) {
    std::optional<std::string> raw_folder, jpeg_folder;
    // Both folder columns are filled or both stay NULL; job() gives back split_folders only when
    // it finds the two together.
    if (job.split_folders) {
        raw_folder = job.split_folders->raw;
        jpeg_folder = job.split_folders->jpeg;
    }
    auto st = TRY(c.prepare(
        "INSERT INTO jobs (id, created_at, source, source_label, folder_name, gallery_id, gallery_title, status, "
        "preview_long_edge, preview_quality, pair_mode, raw_folder, jpeg_folder, target_collection_id, review, "
        "filters, job_number, job_name, card_number, card_name, cull, originals, card_folder_name, select_first) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'running', ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, "
        "?20, ?21, ?22, ?23)"));
    // card_name receives the folder as the caller gave it, while card_folder_name receives the
    // name create_job settled on. The first can therefore be NULL while the second holds a
    // fallback like "Card 3".
    TRY(st.bind(job.id, now(), job.source, job.source_label, job.folder_name,
                job.gallery ? job.gallery->first : std::string(), job.gallery ? job.gallery->second : std::string(),
                job.preview_long_edge, job.preview_quality, job.pair_mode, raw_folder, jpeg_folder,
                job.target_collection_id, job.review, filters_text(job.filters), job.job_number, job.job_name,
                job.card_number, job.card_folder, job.cull,
                job.originals.text(), card_folder_name, job.select_first));
    TRY(st.run());
    return {};
}

// The roles list may be shorter than the destinations; those past its end are full. With three
// destinations and one role, indexes 1 and 2 are Full.
DestinationRole role_at(const NewJob& job, std::size_t i) {
    return i < job.roles.size() ? job.roles[i] : DestinationRole(DestinationRole::Full);
}

}  // namespace

// An unknown id is an error here, not an empty result. Values are read by column position, so the
// SELECT list and the numbers below must change together.
Result<JobRow> Store::job(std::string_view job_id) {
    auto c = lock();
    auto st = TRY(c->cached(
        "SELECT id, created_at, source, source_label, folder_name, gallery_id, gallery_title, status, "
        "first_visible_at, preview_long_edge, preview_quality, raw_folder, jpeg_folder, target_collection_id, "
        "review, filters, job_number, job_name, card_number, card_name, cull, originals, card_folder_name, "
        "select_first FROM jobs WHERE id = ?1"));
    TRY(st.bind(job_id));
    if (!TRY(st.step())) return Err(error::AppError(error::DbError::query_returned_no_rows()));
    JobRow r;
    r.id = TRY(st.get<std::string>(0));
    r.created_at = TRY(st.get<std::string>(1));
    r.source = TRY(st.get<std::string>(2));
    r.source_label = TRY(st.get<std::string>(3));
    r.folder_name = TRY(st.get<std::string>(4));
    r.gallery_id = TRY(st.get<std::string>(5));
    r.gallery_title = TRY(st.get<std::string>(6));
    r.status = TRY(st.get<std::string>(7));
    r.first_visible_at = TRY(st.get<std::optional<std::string>>(8));
    r.preview_long_edge = TRY(st.get<std::uint32_t>(9));
    r.preview_quality = TRY(st.get<std::uint8_t>(10));
    auto raw_folder = TRY(st.get<std::optional<std::string>>(11));
    auto jpeg_folder = TRY(st.get<std::optional<std::string>>(12));
    if (raw_folder && jpeg_folder) r.split_folders = SplitFolders{*raw_folder, *jpeg_folder};
    r.target_collection_id = TRY(st.get<std::optional<std::string>>(13));
    r.review = TRY(st.get<bool>(14));
    // Stored filters are read leniently: anything unreadable means "filter nothing".
    if (auto text = TRY(st.get<std::optional<std::string>>(15))) {
        if (auto parsed = filter::parse_filters(*text)) r.filters = std::move(parsed).value();
    }
    r.job_number = TRY(st.get<std::optional<std::string>>(16));
    r.job_name = TRY(st.get<std::optional<std::string>>(17));
    r.card_number = TRY(st.get<std::optional<std::uint32_t>>(18));
    r.card_name = TRY(st.get<std::optional<std::string>>(19));
    r.cull = TRY(st.get<bool>(20));
    // Text that parse does not know becomes Off, so a strange value in this column switches
    // originals off instead of failing the read.
    r.originals = OriginalsMode::parse(TRY(st.get<std::string>(21)));
    r.card_folder_name = TRY(st.get<std::optional<std::string>>(22));
    r.select_first = TRY(st.get<bool>(23));
    return r;
}

// Everything is written in one transaction and only the last line commits, so a failure at any
// step returns before the job becomes visible in part. The folder check comes first, then the job
// row, its destinations, the files with their copies, the skipped links and the counters.
Result<void> Store::create_job(const NewJob& job, const std::vector<NewFile>& files) {
    auto c = lock();
    auto tx = TRY(Transaction::begin(*c));

    std::optional<std::string> card_folder_name;
    // Only a job with a card number gets a card folder. Card 3 with no folder, or an empty one, is
    // named "Card 3"; a folder that was given is used as it is.
    if (job.card_number) {
        card_folder_name = job.card_folder && !job.card_folder->empty() ? *job.card_folder
                                                                         : "Card " + std::to_string(*job.card_number);
        std::vector<std::string> checked;
        // Selects destinations are left out of the check unless select_first is set. The check
        // must run before insert_job: at this point no row of the new job exists that it could
        // collide with.
        for (std::size_t i = 0; i < job.destinations.size(); ++i)
            if (job.select_first || role_at(job, i) != DestinationRole::Selects) checked.push_back(job.destinations[i]);
        TRY(check_card_folder_available(*c, job.folder_name, *card_folder_name, checked));
    }

    TRY(insert_job(*c, job, card_folder_name));

    // idx is the position in job.destinations. The copies refer to their destination by this
    // number, and job_history joins on it to find the role.
    auto dest = TRY(c->prepare("INSERT INTO destinations (job_id, idx, path, role) VALUES (?1, ?2, ?3, ?4)"));
    for (std::size_t i = 0; i < job.destinations.size(); ++i) {
        TRY(dest.bind(job.id, static_cast<std::int64_t>(i), job.destinations[i], role_at(job, i).text()));
        TRY(dest.run());
    }

    auto file_insert = TRY(c->prepare(
        "INSERT INTO files (job_id, id, rel_path, dest_rel, size, kind, preview_status, upload_status, video_status, "
        "face_count, cull_status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
    auto copy_insert =
        TRY(c->prepare("INSERT INTO copies (job_id, file_id, dest_idx, status) VALUES (?1, ?2, ?3, 'pending')"));
    const bool gallery = job.gallery.has_value();
    // A file's id is its position in the list, starting at 0, so it is unique only within its job
    // and lookups need job_id as well.
    for (std::size_t id = 0; id < files.size(); ++id) {
        const NewFile& f = files[id];
        Stages s = initial_stages(f.kind, gallery, f.paired, job.review);
        // The kind column is never left NULL by this insert: a file without a known kind is stored
        // as "other".
        std::string_view kind = f.kind ? f.kind->text() : std::string_view("other");
        const char* cull_status = job.cull && is_photo(f.kind) ? "pending" : "n/a";
        TRY(file_insert.bind(job.id, static_cast<std::int64_t>(id), f.rel_path, f.dest_rel, f.size, kind, s.preview,
                             s.upload, s.video, f.face_count, cull_status));
        TRY(file_insert.run());
        // Each file gets a copy row for each destination, whatever the role: 3 files and 2
        // destinations make 6 rows, all 'pending'. selects_pending works from these rows, so they
        // must exist even for files that are not selects.
        for (std::size_t d = 0; d < job.destinations.size(); ++d) {
            TRY(copy_insert.bind(job.id, static_cast<std::int64_t>(id), static_cast<std::int64_t>(d)));
            TRY(copy_insert.run());
        }
    }
    // With OR IGNORE, a row that breaks a uniqueness rule is passed over instead of failing the
    // creation of the whole job.
    auto link_insert = TRY(c->prepare("INSERT OR IGNORE INTO skipped_links (job_id, rel_path) VALUES (?1, ?2)"));
    for (const auto& rel : job.skipped_links) {
        TRY(link_insert.bind(job.id, rel));
        TRY(link_insert.run());
    }
    // Both statements come after the job's rows are in and before the commit, so what they do is
    // kept or undone together with those rows.
    TRY(c->execute(schema::count_new_job, job.id));
    TRY(c->execute(schema::count_new_copies, job.id));
    return tx.commit();
}

// Sets the status whatever the present one is, and an unknown job id still counts as success. The
// three methods below check the old status in the UPDATE itself, so no other change can slip in
// between check and write.
Result<void> Store::set_job_status(std::string_view job_id, std::string_view status) {
    auto c = lock();
    TRY(c->execute("UPDATE jobs SET status = ?2 WHERE id = ?1", job_id, status));
    return {};
}

// Moves a job only if it is now 'complete' or 'attention', and returns true only for a real
// change: 'complete' to 'attention' gives true, the same call again false, and a running job stays
// as it is.
Result<bool> Store::set_finished_status(std::string_view job_id, std::string_view status) {
    auto c = lock();
    auto n = TRY(c->execute(
        "UPDATE jobs SET status = ?2 WHERE id = ?1 AND status IN ('complete', 'attention') AND status <> ?2", job_id,
        status));
    return n > 0;
}

// Keeps a late report from overwriting a job that has already stopped or finished. Unlike
// set_finished_status it does not compare old and new, so setting 'running' on a running job
// returns true.
Result<bool> Store::set_live_status(std::string_view job_id, std::string_view status) {
    auto c = lock();
    auto n = TRY(c->execute("UPDATE jobs SET status = ?2 WHERE id = ?1 AND status IN ('running', 'paused')", job_id,
                            status));
    return n > 0;
}

// Accepts the same four statuses that unfinished_jobs lists, so a discarded job drops out of that
// list. The rows stay, and job_history still shows the job until it is hidden.
Result<bool> Store::discard_job(std::string_view job_id) {
    auto c = lock();
    auto n = TRY(c->execute(
        "UPDATE jobs SET status = 'discarded' WHERE id = ?1 AND status IN ('running', 'paused', 'stopped', 'queued')",
        job_id));
    return n > 0;
}

Result<void> Store::set_job_account(std::string_view job_id, std::string_view server, std::string_view workspace_id) {
    auto c = lock();
    TRY(c->execute("UPDATE jobs SET server = ?2, workspace_id = ?3 WHERE id = ?1", job_id, server, workspace_id));
    return {};
}

// Only a job in status 'running', the one create_job gives, is removed. For any other status, or
// an unknown id, nothing happens and the call still succeeds.
Result<void> Store::delete_job(std::string_view job_id) {
    auto c = lock();
    TRY(c->execute("DELETE FROM jobs WHERE id = ?1 AND status = 'running'", job_id));
    return {};
}

// The first hiding sets the time and returns true; later calls find hidden_at filled, keep that
// time and return false. The job's data stays, only job_history leaves it out.
Result<bool> Store::hide_job(std::string_view job_id) {
    auto c = lock();
    auto n = TRY(c->execute("UPDATE jobs SET hidden_at = ?2 WHERE id = ?1 AND hidden_at IS NULL", job_id, now()));
    return n > 0;
}

// Returns active_ms first and the total size of the files second. Each file counts once, not once
// per destination. SUM over no rows is NULL, so COALESCE turns a job without files into 0; an
// unknown job is an error.
Result<std::pair<std::int64_t, std::int64_t>> Store::job_timing(std::string_view job_id) {
    auto c = lock();
    auto st = TRY(c->cached(
        "SELECT active_ms, (SELECT COALESCE(SUM(size), 0) FROM files WHERE job_id = ?1) FROM jobs WHERE id = ?1"));
    TRY(st.bind(job_id));
    if (!TRY(st.step())) return Err(error::AppError(error::DbError::query_returned_no_rows()));
    return std::pair{TRY(st.get<std::int64_t>(0)), TRY(st.get<std::int64_t>(1))};
}

// Passing no value writes NULL and so clears the time.
Result<void> Store::set_handoff_at(std::string_view job_id, const std::optional<std::string>& at) {
    auto c = lock();
    TRY(c->execute("UPDATE jobs SET handoff_at = ?2 WHERE id = ?1", job_id, at));
    return {};
}

Result<std::optional<std::string>> Store::handoff_at(std::string_view job_id) {
    auto c = lock();
    return c->query_value<std::optional<std::string>>("SELECT handoff_at FROM jobs WHERE id = ?1", job_id);
}

// An empty list is stored as NULL, not as an empty JSON array, which handoff_problems turns back
// into an empty list without parsing. The text is built before the lock is taken, so the lock
// covers the update alone.
Result<void> Store::set_handoff_problems(std::string_view job_id, const std::vector<std::string>& problems) {
    std::optional<std::string> text;
    if (!problems.empty()) text = json::write(json::Json(problems));
    auto c = lock();
    TRY(c->execute("UPDATE jobs SET handoff_problems = ?2 WHERE id = ?1", job_id, text));
    return {};
}

Result<std::vector<std::string>> Store::handoff_problems(std::string_view job_id) {
    std::optional<std::string> text;
    {
        // The inner block ends the lock before the JSON is decoded, which needs no database.
        auto c = lock();
        text = TRY(c->query_value<std::optional<std::string>>("SELECT handoff_problems FROM jobs WHERE id = ?1", job_id));
    }
    if (!text) return std::vector<std::string>{};
    // Written by this program; a text it can't read back counts as no problems.
    auto lines = json::decode_text<std::vector<std::string>>(*text);
    if (!lines) return std::vector<std::string>{};
    return std::move(*lines);
}

Result<std::optional<std::string>> Store::selects_copy_at(std::string_view job_id) {
    auto c = lock();
    return c->query_value<std::optional<std::string>>("SELECT selects_copy_at FROM jobs WHERE id = ?1", job_id);
}

// True while the copies on this destination differ from the cull in either direction: a file
// placed in 'selects' is not verified there, or a file placed elsewhere is. IS NOT is needed for
// files without a place: with <> a NULL cull_place would give NULL and the row would be missed. No
// copy rows gives false.
Result<bool> Store::selects_pending(std::string_view job_id, std::uint64_t dest_idx) {
    auto c = lock();
    return c->query_value<bool>(
        "SELECT EXISTS (SELECT 1 FROM copies c JOIN files f ON f.job_id = c.job_id AND f.id = c.file_id "
        "WHERE c.job_id = ?1 AND c.dest_idx = ?2 AND ("
        "(f.cull_place = 'selects' AND c.status <> 'verified') OR "
        "(f.cull_place IS NOT 'selects' AND c.status = 'verified')))",
        job_id, dest_idx);
}

// Only the first call for a column sets the time, since the UPDATE asks for NULL; a repeat
// succeeds and changes nothing. The name is joined into the SQL because a column can't be a bound
// parameter.
Result<void> Store::mark_cull_time(std::string_view job_id, std::string_view column) {
    if (column != "cull_scored_at" && column != "cull_done_at") return fail("unknown cull time");
    auto c = lock();
    // The column name is one of the two checked above, never caller text.
    std::string sql = "UPDATE jobs SET " + std::string(column) + " = ?2 WHERE id = ?1 AND " + std::string(column) +
                      " IS NULL";
    TRY(c->execute(sql, job_id, now()));
    return {};
}

// The order is started, scored, done. All three have the same type, so a mix-up would compile. An
// empty value means that time is not set; an unknown job is an error.
Result<std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>> Store::cull_times(
    std::string_view job_id) {
    auto c = lock();
    auto st = TRY(c->cached("SELECT cull_started_at, cull_scored_at, cull_done_at FROM jobs WHERE id = ?1"));
    TRY(st.bind(job_id));
    if (!TRY(st.step())) return Err(error::AppError(error::DbError::query_returned_no_rows()));
    return std::tuple{TRY(st.get<std::optional<std::string>>(0)), TRY(st.get<std::optional<std::string>>(1)),
                      TRY(st.get<std::optional<std::string>>(2))};
}

// ---- OriginalsMode and DestinationRole ----

OriginalsMode OriginalsMode::parse(std::string_view text) {
    // The match is exact, case included: "Full" with a capital gives Off. Each text that text()
    // returns is read back as the same mode.
    if (text == "full") return Full;
    if (text == "split") return Split;
    if (text == "selects") return Selects;
    return Off;
}

// These words are stored in the jobs table, and jobs_with_originals compares with 'off' in its
// SQL, so a new spelling would have to change there and in existing rows too.
std::string_view OriginalsMode::text() const {
    switch (v_) {
        case Off: return "off";
        case Full: return "full";
        case Split: return "split";
        case Selects: return "selects";
    }
    return "off";
}

// Any text other than "selects" counts as Full, which is also what role_at gives a destination
// without a role.
DestinationRole DestinationRole::parse(std::string_view text) { return text == "selects" ? Selects : Full; }

std::string_view DestinationRole::text() const { return v_ == Selects ? "selects" : "full"; }

}  // namespace vedeve::db
