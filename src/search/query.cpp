/*
 * Answers photo searches and builds the hits they return. Query text is trimmed and embedded, then
 * scored against a cached list of photo vectors; the scores are ranked and cut, and the survivors
 * become hits with their thumbnails looked up on disk. The list is loaded from the index on first
 * use and shared between searches until the indexer drops it. Ids are signed: a negative one names
 * a select when a path is looked up.
 */
#include "search/query.hpp"

#include <sys/stat.h>

#include <limits>

#include "db/cull_records.hpp"
#include "search/embed.hpp"
#include "search/search.hpp"
#include "util/text.hpp"

namespace vedeve::search {

json::Json to_json(const Hit& hit) {
    // Thumbnail fields are written as null when absent, whereas the job fields and the moment are
    // left out altogether.
    auto optional_text = [](const std::optional<std::string>& v) { return v ? json::Json(*v) : json::Json(nullptr); };
    json::Json out{{"id", hit.id},
                   {"path", hit.path},
                   {"name", hit.name},
                   {"score", json::f32(hit.score)},
                   {"thumb", optional_text(hit.thumb)},
                   {"thumbVersion", optional_text(hit.thumb_version)},
                   {"weak", hit.weak}};
    if (hit.job_id) out["jobId"] = *hit.job_id;
    if (hit.job_name) out["jobName"] = *hit.job_name;
    if (hit.moment) out["moment"] = *hit.moment;
    return out;
}

std::string hit_name(std::string_view path) {
    // The last component as a path reads it: separators at the end and "." components add
    // nothing, ".." and a root have no name of their own.
    std::string_view last;
    std::size_t at = 0;
    while (at < path.size()) {
        // Without a further slash, find returns npos, which is cut to the path's length so the
        // last piece is still read. "/a/b/./" yields an empty piece, "a", "b" and ".", and so the
        // name "b".
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view piece = path.substr(at, end - at);
        if (!piece.empty() && piece != ".") last = piece;
        at = end + 1;
    }
    if (last.empty() || last == "..") return util::lossy_utf8(path);
    return util::lossy_utf8(last);
}

std::optional<std::string> thumb_version(const std::filesystem::path& thumb) {
    struct stat st {};
    // Times before 1970 are refused here because the casts below would turn negative seconds into
    // huge numbers. 12 s and 345,678,901 ns give "12345".
    if (::stat(thumb.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
    const auto ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                    static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
    return std::to_string(ms);
}

Hit make_hit(std::int64_t id, std::string path, float score, const std::filesystem::path& thumb) {
    Hit hit;
    hit.id = id;
    hit.score = score;
    hit.thumb_version = thumb_version(thumb);
    // The name must be taken before the path is moved into the hit.
    hit.name = hit_name(path);
    hit.path = std::move(path);
    std::error_code ec;
    // The error code overload reports a failed check as false and does not throw.
    if (std::filesystem::exists(thumb, ec)) hit.thumb = util::lossy_utf8(thumb.native());
    hit.weak = score < kStrongThreshold;
    return hit;
}

Result<std::vector<Hit>> Search::search(std::string_view query) {
    const std::string trimmed = util::trim_white_space(query);
    // A blank query is no error: it gives an empty list before the embedder is requested.
    if (trimmed.empty()) return std::vector<Hit>{};
    std::vector<float> q;
    {
        // The embedder handle is released at the end of this block, before vectors are loaded and
        // ranked.
        auto e = TRY(embedder());
        q = TRY(e->embed_query(trimmed));
    }
    return search_vector(q);
}

Result<std::vector<Hit>> Search::search_vector(std::span<const float> query) {
    std::shared_ptr<const PhotoVectors> list;
    {
        auto cache = vectors.lock();
        // The cache lock is held during the load, so simultaneous searches wait for one read of
        // the table. The load takes the index lock inside it; code that holds the index lock must
        // not ask for this one, or the two could deadlock. A failed load leaves the cache empty
        // and the next search tries again.
        if (!*cache) *cache = std::make_shared<const PhotoVectors>(TRY(index.vectors()));
        // This own reference keeps the list alive if the indexer drops the cache during scoring,
        // which runs without the lock.
        list = *cache;
    }
    std::vector<std::pair<float, std::size_t>> scored;
    scored.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) scored.emplace_back(score(query, list->vector(i)), i);
    rank(scored);
    // The cut looks at the first score and stops at the first one below its threshold, so it
    // depends on the ranking before it.
    cut(scored);
    std::vector<Hit> hits;
    hits.reserve(scored.size());
    for (const auto& [s, i] : scored) {
        const std::int64_t id = list->id(i);
        hits.push_back(make_hit(id, list->path(i), s, thumbs / (std::to_string(id) + ".jpg")));
    }
    return hits;
}

Result<std::string> Search::photo_path(std::int64_t id) {
    auto c = index.lock();
    // Id -7 means row 7 of selects. The smallest 64-bit value has no positive counterpart, so
    // negating it would overflow; it is looked up unchanged among the photos.
    const bool select = id < 0 && id != std::numeric_limits<std::int64_t>::min();
    auto st = TRY(c->prepare(select ? "SELECT path FROM selects WHERE id = ?" : "SELECT path FROM photos WHERE id = ?"));
    TRY(st.bind(select ? -id : id));
    if (!TRY(st.step())) return fail("That photo is no longer in the search index");
    return st.get<std::string>(0);
}

Result<PhotoVectors> index::Index::vectors() {
    auto c = lock();
    // Vectors of other models are left out because their scores would not be comparable with a
    // query embedded by this one. Rows with a NULL model fail the comparison as well.
    auto st = TRY(c->prepare("SELECT id, path, embedding FROM photos WHERE embedding IS NOT NULL AND model = ?"));
    TRY(st.bind(kModelId));
    PhotoVectors out;
    while (TRY(st.step())) {
        const auto id = TRY(st.get<std::int64_t>(0));
        auto path = TRY(st.get<std::string>(1));
        out.add(id, std::move(path), db::decode_embedding(TRY(st.get<db::Blob>(2))));
    }
    return out;
}

}  // namespace vedeve::search
