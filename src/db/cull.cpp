// Cull records: the cull stage of each photo with the job's cull time stamps, the measurements of
// analysed photos, the face summary, the hand-off's place and the rows the cull view reads.
#include <algorithm>
#include <cstring>

#include "db/cull_progress.hpp"
#include "db/file_row.hpp"
#include "db/store.hpp"

namespace vedeve::db {
namespace {

// Stores and reads the cull state of a job's photos. cull_files joins files with cull_signals and
// passes its rows to read_cull_row, which rebuilds the optional signals and judge parts; an issue
// list that is NULL or cannot be decoded reads as absent. set_cull_signals stores the
// measurements, with the embedding packed into bytes and the faces into text. set_cull_status
// records a photo's stage and stamps the job's times, asking cull_pending whether work remains.
// The queries for waiting photos share waiting_condition, which needs the table aliases f and s.
std::optional<std::vector<std::string>> read_issues(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto issues = json::decode_text<std::vector<std::string>>(*text);
    if (!issues) return std::nullopt;
    return std::move(issues).value();
}

// Reads the row of the 30 columns of cull_files / the first nine of files_waiting_cull.
Result<CullFileRow> read_cull_row(const Statement& st) {
    CullFileRow r;
    r.id = TRY(st.get<std::int64_t>(0));
    r.rel_path = TRY(st.get<std::string>(1));
    r.cull_status = TRY(st.get<std::string>(2));
    r.cull_override = TRY(st.get<std::optional<std::string>>(3));
    auto embedding = TRY(st.get<std::optional<Blob>>(8));
    auto faces_text = TRY(st.get<std::optional<std::string>>(10));
    // captured_at decides whether the photo has signals. The LEFT JOIN leaves it NULL when there
    // is no cull_signals row, whereas set_cull_signals writes a plain integer. A stored 0 still
    // counts as present, because the test is on the optional and not on the number.
    if (auto captured = TRY(st.get<std::optional<std::int64_t>>(4))) {
        CullRow s;
        s.captured_at = *captured;
        s.sharp = TRY(st.get<std::optional<double>>(5)).value_or(0);
        s.peak = TRY(st.get<std::optional<double>>(6)).value_or(0);
        s.face_sharp = TRY(st.get<std::optional<double>>(7));
        // A NULL blob leaves the embedding unset, which stays distinct from a stored blob of zero
        // length that decodes to an empty vector.
        if (embedding) s.embedding = decode_embedding(*embedding);
        s.model = TRY(st.get<std::optional<std::string>>(9));
        if (faces_text) s.faces = cull_pick::read_faces(*faces_text);
        s.camera = TRY(st.get<std::optional<std::string>>(11));
        s.width = TRY(st.get<std::optional<std::uint32_t>>(12));
        s.height = TRY(st.get<std::optional<std::uint32_t>>(13));
        s.lens = TRY(st.get<std::optional<std::string>>(14));
        s.focal_mm = TRY(st.get<std::optional<double>>(15));
        s.f_number = TRY(st.get<std::optional<double>>(16));
        s.exposure = TRY(st.get<std::optional<std::string>>(17));
        s.iso = TRY(st.get<std::optional<std::uint32_t>>(18));
        r.signals = std::move(s);
    }
    auto moment = TRY(st.get<std::optional<std::string>>(19));
    auto model = TRY(st.get<std::optional<std::string>>(24));
    // A verdict needs both values; with one of them missing, the other judge columns are ignored
    // and r.judge stays empty.
    if (moment && model) {
        JudgeRow j;
        j.moment = *moment;
        j.people = TRY(st.get<std::optional<std::int64_t>>(20));
        std::int64_t keep = TRY(st.get<std::optional<std::int64_t>>(21)).value_or(0);
        // Clamped at 64 bits before narrowing. A stored 300 becomes 10, where a bare cast to eight
        // bits would give 44; -1 becomes 0, and NULL has already become 0 above.
        j.keep = static_cast<std::uint8_t>(std::clamp<std::int64_t>(keep, 0, 10));
        // Issues that cannot be read become an empty list, so one bad text does not fail the row
        // or the whole listing.
        j.issues = read_issues(TRY(st.get<std::optional<std::string>>(22))).value_or(std::vector<std::string>{});
        j.why = TRY(st.get<std::optional<std::string>>(23));
        j.model = *model;
        // A verdict stored without a status is reported as "failed", so it does not pass for a
        // finished one.
        j.status = TRY(st.get<std::optional<std::string>>(25)).value_or("failed");
        r.judge = std::move(j);
    }
    r.dest_rel = TRY(st.get<std::optional<std::string>>(26));
    r.kind = media::Kind::parse(TRY(st.get<std::string>(27)));
    r.cull_place = TRY(st.get<std::optional<std::string>>(28));
    r.rotate = TRY(st.get<std::uint8_t>(29));
    return r;
}

// Besides photos in 'waiting_model', this takes photos marked done that have no faces text,
// including those without a signals row, since the LEFT JOIN gives NULL there too. The outer
// brackets matter: files_waiting_cull puts "job_id = ?1 AND" in front, and without them the OR
// branch would match photos of other jobs.
constexpr const char* waiting_condition =
    "(f.cull_status = 'waiting_model' OR (f.cull_status = 'done' AND s.faces IS NULL))";

}  // namespace

// Copies the bits of the float and shifts them out lowest byte first, so the blob does not depend
// on the host's byte order. For example 1.0f has the bits 0x3F800000 and is written as 00 00 80
// 3F.
std::vector<std::uint8_t> encode_embedding(const std::vector<float>& values) {
    std::vector<std::uint8_t> out;
    out.reserve(values.size() * 4);
    for (float v : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    return out;
}

std::vector<float> decode_embedding(const std::vector<std::uint8_t>& blob) {
    std::vector<float> out;
    out.reserve(blob.size() / 4);
    // The bound is tested on the end of the group, so a blob of 10 bytes gives two values and the
    // loop stops at i = 8 without reading past the end.
    for (std::size_t i = 0; i + 4 <= blob.size(); i += 4) {
        std::uint32_t bits = 0;
        // The cast comes before the shift so that the top byte is shifted as an unsigned value and
        // not as a promoted int.
        for (int b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(blob[i + b]) << (8 * b);
        float v;
        std::memcpy(&v, &bits, 4);
        out.push_back(v);
    }
    return out;
}

// The order of the selected columns is a contract with read_cull_row, which reads them by number
// from 0 to 29; a new column has to be added in both places. Files marked 'n/a' are left out.
Result<std::vector<CullFileRow>> Store::cull_files(std::string_view job_id) {
    auto c = lock();
    auto st = TRY(c->cached(
        "SELECT f.id, f.rel_path, f.cull_status, f.cull_override, s.captured_at, s.sharp, s.peak, s.face_sharp, "
        "s.embedding, s.model, s.faces, s.camera, s.width, s.height, s.lens, s.focal_mm, s.f_number, s.exposure, "
        "s.iso, f.judge_moment, f.judge_people, f.judge_keep, f.judge_issues, f.judge_why, f.judge_model, "
        "f.judge_status, f.dest_rel, f.kind, f.cull_place, f.rotate "
        "FROM files f LEFT JOIN cull_signals s ON s.job_id = f.job_id AND s.file_id = f.id "
        "WHERE f.job_id = ?1 AND f.cull_status <> 'n/a' ORDER BY f.id"));
    TRY(st.bind(job_id));
    std::vector<CullFileRow> out;
    while (TRY(st.step())) out.push_back(TRY(read_cull_row(st)));
    return out;
}

// DISTINCT is needed because the join yields one row per waiting photo, and a job can have many.
Result<std::vector<std::string>> Store::jobs_waiting_cull() {
    auto c = lock();
    return c->query_column<std::string>(
        std::string("SELECT DISTINCT f.job_id FROM files f LEFT JOIN cull_signals s "
                    "ON s.job_id = f.job_id AND s.file_id = f.id WHERE ") +
        waiting_condition);
}

// Selects its columns in the order read_file_row expects, with the cull_signals join present just
// for the condition.
Result<std::vector<FileRow>> Store::files_waiting_cull(std::string_view job_id) {
    auto c = lock();
    auto st = TRY(c->cached(
        std::string("SELECT f.id, f.rel_path, f.kind, f.preview_status, f.preview_path, f.upload_status, f.dest_rel, "
                    "f.cull_status, f.cull_place, f.size FROM files f LEFT JOIN cull_signals s "
                    "ON s.job_id = f.job_id AND s.file_id = f.id WHERE f.job_id = ?1 AND ") +
        waiting_condition + " ORDER BY f.id"));
    TRY(st.bind(job_id));
    std::vector<FileRow> out;
    while (TRY(st.step())) {
        out.push_back(TRY(read_file_row(st)));
    }
    return out;
}

// Photos in 'waiting_model' count as unfinished, so they hold back the scored time that
// set_cull_status writes.
Result<std::int64_t> Store::cull_pending(std::string_view job_id) {
    auto c = lock();
    return c->query_value<std::int64_t>(
        "SELECT COUNT(*) FROM files WHERE job_id = ?1 AND cull_status IN ('pending', 'waiting_model')", job_id);
}

Result<std::pair<std::int64_t, std::int64_t>> cull_progress_counts(Store& store, std::string_view job_id) {
    auto c = store.lock();
    // In SQLite a comparison yields 1, 0 or NULL, and SUM skips NULL, so a photo without a
    // judge_status adds nothing. Two photos done and one pending in the cull, with one of them
    // judged done, give (2, 1).
    auto st = TRY(c->cached(
        "SELECT COALESCE(SUM(cull_status = 'done'), 0), COALESCE(SUM(judge_status = 'done'), 0) FROM files "
        "WHERE job_id = ?1 AND cull_status <> 'n/a'"));
    TRY(st.bind(job_id));
    if (!TRY(st.step())) return std::pair<std::int64_t, std::int64_t>{0, 0};
    return std::pair{TRY(st.get<std::int64_t>(0)), TRY(st.get<std::int64_t>(1))};
}

Result<void> Store::set_cull_status(std::string_view job_id, std::int64_t file_id, std::string_view status,
                                    const std::optional<std::string>& error) {
    // Each step takes the lock on its own; the time stamps apply only while unset, so a writer
    // running between the steps cannot move them.
    {
        auto c = lock();
        TRY(c->execute("UPDATE files SET cull_status = ?3, cull_error = ?4 WHERE job_id = ?1 AND id = ?2", job_id,
                       file_id, status, error));
    }
    // Other states, such as 'pending' or 'waiting_model', end here: the job's times move forward
    // just when a photo finishes, whether well or badly.
    if (status != "done" && status != "failed") return {};
    {
        auto c = lock();
        // The first photo to finish sets the start time; for later ones the IS NULL test makes
        // this change no row.
        TRY(c->execute("UPDATE jobs SET cull_started_at = ?2 WHERE id = ?1 AND cull_started_at IS NULL", job_id,
                       now()));
    }
    // The last unfinished photo gets past this test. With two photos done and one in
    // 'waiting_model' the count is 1 and no time is written; once the third is done or failed the
    // count is 0. The block above has released the lock by now, as cull_pending takes it itself.
    if (TRY(cull_pending(job_id)) != 0) return {};
    return mark_cull_time(job_id, "cull_scored_at");
}

Result<void> Store::set_cull_signals(std::string_view job_id, std::int64_t file_id, const CullSignals& s) {
    std::optional<Blob> embedding;
    // Embedding and faces are converted before the lock is taken, so other users of the store do
    // not wait for that work.
    if (s.embedding) embedding = encode_embedding(*s.embedding);
    std::optional<std::string> faces;
    if (s.faces) faces = cull_pick::write_faces(*s.faces);
    auto c = lock();
    // A second analysis replaces the measurements as a whole. A value missing from s overwrites
    // the old one with NULL instead of keeping it, and faces left unset make a done photo match
    // waiting_condition again.
    TRY(c->execute(
        "INSERT INTO cull_signals (job_id, file_id, captured_at, sharp, peak, face_sharp, embedding, model, faces, "
        "camera, width, height, lens, focal_mm, f_number, exposure, iso, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
        "?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18) ON CONFLICT(job_id, file_id) DO UPDATE SET "
        "captured_at = excluded.captured_at, sharp = excluded.sharp, peak = excluded.peak, "
        "face_sharp = excluded.face_sharp, embedding = excluded.embedding, model = excluded.model, "
        "faces = excluded.faces, camera = excluded.camera, width = excluded.width, height = excluded.height, "
        "lens = excluded.lens, focal_mm = excluded.focal_mm, f_number = excluded.f_number, "
        "exposure = excluded.exposure, iso = excluded.iso, updated_at = excluded.updated_at",
        job_id, file_id, s.captured_at, s.sharp, s.peak, s.face_sharp, embedding, s.model, faces, s.camera, s.width,
        s.height, s.lens, s.focal_mm, s.f_number, s.exposure, s.iso, now()));
    return {};
}

Result<face::Analysis> Store::analysis(std::string_view job_id, std::int64_t file_id) {
    auto c = lock();
    auto st = TRY(c->cached(
        "SELECT face_count, eyes_closed_count, eyes_closed_main FROM files WHERE job_id = ?1 AND id = ?2"));
    TRY(st.bind(job_id, file_id));
    // A file that does not exist is an error, while an existing file that was not analysed gives
    // an Analysis with empty fields.
    if (!TRY(st.step())) return Err(error::AppError(error::DbError::query_returned_no_rows()));
    face::Analysis a;
    a.face_count = TRY(st.get<std::optional<std::uint32_t>>(0));
    auto count = TRY(st.get<std::optional<std::uint32_t>>(1));
    auto main = TRY(st.get<std::optional<bool>>(2));
    // The eye result is rebuilt from two columns and needs both, matching set_analysis, which
    // writes both or sets both to NULL.
    if (count && main) a.eyes = face::Eyes{*count, *main};
    return a;
}

Result<void> Store::set_analysis(std::string_view job_id, std::int64_t file_id, const face::Analysis& a) {
    std::optional<std::uint32_t> count;
    std::optional<bool> main;
    if (a.eyes) {
        count = a.eyes->closed_count;
        main = a.eyes->closed_main;
    }
    auto c = lock();
    TRY(c->execute("UPDATE files SET face_count = ?3, eyes_closed_count = ?4, eyes_closed_main = ?5 "
                   "WHERE job_id = ?1 AND id = ?2",
                   job_id, file_id, a.face_count, count, main));
    return {};
}

// An empty place clears the column; the cull status and signals are not touched.
Result<void> Store::set_cull_place(std::string_view job_id, std::int64_t file_id,
                                   const std::optional<std::string>& place) {
    auto c = lock();
    TRY(c->execute("UPDATE files SET cull_place = ?3 WHERE job_id = ?1 AND id = ?2", job_id, file_id, place));
    return {};
}

}  // namespace vedeve::db
