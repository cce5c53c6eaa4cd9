// The Selects of culled jobs in photo search: `Search::sync_job` mirrors one job's Selects into the
// "selects" table, and `Search::rank_selects` ranks them for a query by vector and by keywords.
#include "search/selects.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "db/cull_records.hpp"
#include "db/store.hpp"
#include "handoff/status.hpp"
#include "pipeline/paths.hpp"
#include "search/embed.hpp"
#include "search/search.hpp"
#include "util/text.hpp"

namespace vedeve::search {

namespace {

// A select whose moment and reason hold every keyword of the query scores at least this.
constexpr float kKeywordScore = 1.0f;

// The file's size and modification time when it is a regular file (links followed).
std::optional<std::pair<std::uint64_t, std::uint64_t>> regular_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const std::uint64_t modified = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    return std::pair{static_cast<std::uint64_t>(st.st_size), modified};
}

// The job's current Selects as they lie on its working drive.
Result<std::vector<index::SelectSeen>> current_selects(db::Store& store, const db::JobRow& job,
                                                       const std::vector<std::string>& destinations) {
    // An empty list is a valid answer, not an error: `write_selects` then finds no stored row
    // confirmed and deletes all the rows of the job.
    std::vector<index::SelectSeen> out;
    const auto root = handoff::working_drive(destinations);
    if (!job.cull || !root) return out;
    const std::optional<std::string> place = "selects";
    for (const auto& file : TRY(store.cull_files(job.id))) {
        if (file.cull_place != place) continue;
        // A stored name the guarded join refuses can't be a photo on this drive.
        const auto path = pipeline::placed_path(*root, job, file.dest_rel.value_or(file.rel_path), file.kind, place);
        if (!path) continue;
        const auto meta = regular_file(*path);
        // A select whose file is gone from the drive is left out, and its absence from the list is
        // what makes `write_selects` delete its row.
        if (!meta) continue;
        index::SelectSeen seen;
        seen.path = util::lossy_utf8(path->native());
        if (file.judge) {
            seen.moment = file.judge->moment;
            seen.why = file.judge->why;
        }
        seen.file_id = file.id;
        seen.size = meta->first;
        seen.modified = meta->second;
        out.push_back(std::move(seen));
    }
    return out;
}

}  // namespace

Result<bool> Search::sync_job(db::Store& store, const db::JobRow& job, const std::vector<std::string>& destinations) {
    const auto seen = TRY(current_selects(store, job, destinations));
    // An empty job name counts as none, and the folder name stands in for it.
    const std::string& name = job.job_name && !job.job_name->empty() ? *job.job_name : job.folder_name;
    const auto written = TRY(index.write_selects(job.id, name, seen));
    // Thumbnails go only after the write succeeded: had it failed, TRY would have returned above
    // and the rows would still need them. A thumbnail that was never made is no problem, as the
    // result is ignored.
    for (const auto id : written.deleted) (void)::unlink(select_thumb_path(thumbs, id).c_str());
    return written.needs_indexing;
}

Result<std::vector<std::pair<float, index::SelectVector>>> Search::rank_selects(std::string_view query,
                                                                               const std::optional<std::string>& job) {
    // Without a usable model the keywords alone rank: that is no error.
    std::vector<float> q;
    if (auto e = embedder()) {
        if (auto v = (*e)->embed_query(query)) q = std::move(*v);
    }
    auto selects = TRY(index.select_vectors());
    if (job) std::erase_if(selects, [&](const index::SelectVector& s) { return s.job_id != *job; });

    const auto terms = query_terms(query);
    std::vector<std::pair<float, index::SelectVector>> ranked;
    ranked.reserve(selects.size());
    for (auto& select : selects) {
        // The dot product needs equal lengths. With no query vector, or a select not yet embedded
        // by this model (an empty embedding), the value is 0, and the select can rise only by its
        // keywords.
        float value = !q.empty() && q.size() == select.embedding.size() ? score(q, select.embedding) : 0.0f;
        // Keywords lift a score but never lower it: 0.31 becomes 1.0, and a dot product that
        // rounding left slightly above 1.0 stays. Written as a negation, the test also lets a NaN
        // score be replaced.
        if (!(value > kKeywordScore) && keywords_match(terms, select.moment, select.why)) value = kKeywordScore;
        ranked.emplace_back(value, std::move(select));
    }
    rank(ranked);
    return ranked;
}

Result<std::vector<Hit>> Search::search_selects(std::string_view query) {
    const std::string trimmed = util::trim_white_space(query);
    if (trimmed.empty()) return std::vector<Hit>{};
    auto ranked = TRY(rank_selects(trimmed, std::nullopt));
    cut(ranked);
    std::vector<Hit> hits;
    hits.reserve(ranked.size());
    for (auto& [value, select] : ranked) {
        // Photo and select rows have separate ids that can coincide, so the sign tells them apart:
        // select 7 becomes hit -7, which `photo_path` negates again. The thumbnail keeps the
        // positive id, "select-7.jpg".
        Hit hit = make_hit(-select.id, std::move(select.path), value, select_thumb_path(thumbs, select.id));
        hit.job_id = std::move(select.job_id);
        hit.job_name = std::move(select.job_name);
        hit.moment = std::move(select.moment);
        hits.push_back(std::move(hit));
    }
    return hits;
}

Result<std::vector<std::int64_t>> Search::job_selects(const std::string& job, std::string_view query) {
    const std::string trimmed = util::trim_white_space(query);
    if (trimmed.empty()) return std::vector<std::int64_t>{};
    // The job is filtered before the cut, so better scores in other jobs have no influence on what
    // is kept here.
    auto ranked = TRY(rank_selects(trimmed, job));
    cut(ranked);
    std::vector<std::int64_t> ids;
    ids.reserve(ranked.size());
    // These are the store's file ids, not the index's row ids that `search_selects` negates.
    for (const auto& [value, select] : ranked) ids.push_back(select.file_id);
    return ids;
}

namespace index {

// Compares the stored rows of the job with `seen`, matched by file id: unknown files are inserted,
// known ones updated where they differ, and rows that nothing in `seen` matched are deleted.
// `seen` must therefore be the full list for the job, as a partial one would delete the rest.
Result<SelectsWritten> Index::write_selects(std::string_view job_id, std::string_view job_name,
                                            const std::vector<SelectSeen>& seen) {
    struct Stored {
        std::int64_t id = 0;
        std::string path;
        std::int64_t size = 0;
        std::int64_t modified = 0;
        std::optional<std::string> moment;
        std::optional<std::string> why;
        bool seen = false;
    };
    auto c = lock();
    // Begun before the rows are read, so the comparison and the writes that follow from it form
    // one unit. An early return through TRY skips the commit.
    auto tx = TRY(db::Transaction::begin(*c));
    std::unordered_map<std::int64_t, Stored> stored;
    {
        // The inner block ends this statement before the first write to the same table.
        auto st = TRY(c->prepare("SELECT file_id, id, path, size, modified, moment, why FROM selects WHERE job_id = ?"));
        TRY(st.bind(job_id));
        while (TRY(st.step())) {
            stored.emplace(TRY(st.get<std::int64_t>(0)),
                           Stored{TRY(st.get<std::int64_t>(1)), TRY(st.get<std::string>(2)), TRY(st.get<std::int64_t>(3)),
                                  TRY(st.get<std::int64_t>(4)), TRY(st.get<std::optional<std::string>>(5)),
                                  TRY(st.get<std::optional<std::string>>(6))});
        }
    }
    SelectsWritten out;
    for (const auto& file : seen) {
        auto it = stored.find(file.file_id);
        if (it == stored.end()) {
            TRY(c->execute("INSERT INTO selects (job_id, file_id, job_name, path, size, modified, moment, why) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                           job_id, file.file_id, job_name, file.path, file.size, file.modified, file.moment, file.why));
            out.needs_indexing = true;
            continue;
        }
        Stored& row = it->second;
        row.seen = true;
        // Size and time stand for the contents, which are not read. A row with size 900 and time
        // 50 against a file of 900 and 51 counts as another photo. The casts bring the unsigned
        // values to the signed type of the columns.
        const bool same_file = row.size == static_cast<std::int64_t>(file.size) &&
                               row.modified == static_cast<std::int64_t>(file.modified);
        if (!same_file) {
            // The vector and all that describes it are cleared together, so the row looks like one
            // never indexed. Its id stays, and with it the thumbnail's name.
            TRY(c->execute("UPDATE selects SET job_name = ?, path = ?, size = ?, modified = ?, moment = ?, why = ?, "
                           "embedding = NULL, error = NULL, model = NULL, indexed_at = NULL WHERE id = ?",
                           job_name, file.path, file.size, file.modified, file.moment, file.why, row.id));
            out.needs_indexing = true;
        } else if (row.path != file.path || row.moment != file.moment || row.why != file.why) {
            // The same photo, moved or newly judged: it keeps its vector.
            TRY(c->execute("UPDATE selects SET job_name = ?, path = ?, moment = ?, why = ? WHERE id = ?", job_name,
                           file.path, file.moment, file.why, row.id));
        }
    }
    for (const auto& [file_id, row] : stored) {
        if (row.seen) continue;
        TRY(c->execute("DELETE FROM selects WHERE id = ?", row.id));
        // The ids are handed back because the caller removes the thumbnails, which must wait for
        // the commit.
        out.deleted.push_back(row.id);
    }
    TRY(tx.commit());
    return out;
}

Result<std::vector<SelectVector>> Index::select_vectors() {
    auto c = lock();
    // A vector from another model can't be compared with the query's, so the CASE gives NULL for
    // it. A WHERE clause would drop the whole row, and `rank_selects` could no longer find it by
    // keywords.
    auto st = TRY(c->prepare("SELECT id, job_id, job_name, file_id, path, moment, why, "
                             "CASE WHEN model = ?1 THEN embedding END FROM selects"));
    TRY(st.bind(kModelId));
    std::vector<SelectVector> out;
    while (TRY(st.step())) {
        SelectVector s;
        s.id = TRY(st.get<std::int64_t>(0));
        s.job_id = TRY(st.get<std::string>(1));
        s.job_name = TRY(st.get<std::string>(2));
        s.file_id = TRY(st.get<std::int64_t>(3));
        s.path = TRY(st.get<std::string>(4));
        s.moment = TRY(st.get<std::optional<std::string>>(5));
        s.why = TRY(st.get<std::optional<std::string>>(6));
        // NULL leaves the embedding empty, which `rank_selects` scores as 0.
        if (auto blob = TRY(st.get<std::optional<db::Blob>>(7))) s.embedding = db::decode_embedding(*blob);
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace index

}  // namespace vedeve::search
