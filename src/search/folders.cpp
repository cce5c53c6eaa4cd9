/*
 * Adds and removes the folders that photo search covers, and answers each change with a fresh
 * status. Adding resolves and checks the path before the index is locked, then compares it with
 * the stored folders. Removing commits the database change first and only then drops the cached
 * vectors and the thumbnails, so a failed statement leaves both in place.
 */
#include "search/folders.hpp"

#include <climits>
#include <cstdlib>

#include "db/store.hpp"
#include "jobs/active.hpp"
#include "util/text.hpp"

namespace vedeve::search {

namespace {

constexpr const char* kNetworkShare =
    "Network share addresses (\\\\server\\share) can't be searched. Map the share to a drive letter, or copy the "
    "photos to this computer.";

Result<std::string> canonical(const std::string& path) {
    // Resolving needs an existing path and removes symbolic links and ".." parts, so the root and
    // overlap tests compare real locations.
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return fail("That folder can't be found");
    return std::string(resolved);
}

Result<void> insert_folder(Search& s, const std::string& path) {
    auto c = s.index.lock();
    auto tx = TRY(db::Transaction::begin(*c));
    const auto folders = TRY(c->query_column<std::string>("SELECT path FROM folders ORDER BY path"));
    for (const auto& stored : folders) {
        if (jobs::paths_overlap(path, stored)) return fail(path + " is already searched as part of " + stored);
    }
    TRY(c->execute("INSERT OR IGNORE INTO folders (path, added_at) VALUES (?, ?)", path, db::now()));
    return tx.commit();
}

}  // namespace

Result<Status> add_folder(Search& s, const std::string& path) {
    const std::string resolved = TRY(canonical(path));
    if (resolved == "/") return fail("Choose a folder of photos, not a whole drive");
    const std::string text = util::lossy_utf8(resolved);
    if (text.starts_with("\\\\")) return fail(kNetworkShare);
    TRY(insert_folder(s, text));
    return s.status();
}

Result<Status> remove_folder(Search& s, std::int64_t id) {
    std::vector<std::int64_t> photos;
    {
        auto c = s.index.lock();
        auto tx = TRY(db::Transaction::begin(*c));
        // The ids must be read before the delete: the schema's cascade removes the photo rows with
        // their folder, and the thumbnail names are built from these ids.
        photos = TRY(c->query_column<std::int64_t>("SELECT id FROM photos WHERE folder_id = ?", id));
        TRY(c->execute("DELETE FROM folders WHERE id = ?", id));
        TRY(tx.commit());
    }
    {
        auto v = s.vectors.lock();
        v->reset();
    }
    s.remove_thumbs(photos);
    return s.status();
}

}  // namespace vedeve::search
