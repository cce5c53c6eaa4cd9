#include "search/index.hpp"

namespace vedeve::search::index {

namespace {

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
    auto st = TRY(c->prepare("SELECT COUNT(*) FROM selects WHERE error IS NULL AND (embedding IS NULL OR model IS NOT ?)"));
    TRY(st.bind(kModelId));
    TRY(st.step());
    return st.get<std::int64_t>(0);
}

}  // namespace vedeve::search::index
