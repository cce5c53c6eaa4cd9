/*
 * Opens the photo-search service and hands out its shared embedder and its status. `open_with`
 * works out the first model state from the files on disk and prepares the database before it
 * builds the object, so a failure there leaves no service behind. `embedder` opens the model when
 * first needed and caches it, and sets the model state back when a damaged file has been removed.
 */
#include "search/search.hpp"

#include "app/app.hpp"
#include "models/download.hpp"
#include "models/manager.hpp"
#include "models/onnx.hpp"
#include "search/embed.hpp"

namespace vedeve::search {

namespace {

// What the model's files take on disk once installed: the sum of the catalogue sizes.
std::uint64_t catalogue_size(const models::ModelSpec& entry) {
    std::uint64_t sum = 0;
    for (const auto& f : entry.files) sum += f.size;
    return sum;
}

}  // namespace

Search::Search(db::Connection conn, std::filesystem::path runtime_path, models::ModelSpec spec,
               std::filesystem::path model_folder, std::filesystem::path thumbs_folder, ModelState initial)
    : index(std::move(conn)),
      runtime(std::move(runtime_path)),
      model_spec(std::move(spec)),
      model_dir(std::move(model_folder)),
      thumbs(std::move(thumbs_folder)),
      model("model", std::move(initial)) {}

Result<std::shared_ptr<Search>> Search::open(std::filesystem::path runtime, const std::filesystem::path& data,
                                             const std::filesystem::path& cache) {
    return open_with(models::SEARCH_MODEL, std::move(runtime), data, cache);
}

Result<std::shared_ptr<Search>> Search::open_with(const models::ModelSpec& entry, std::filesystem::path runtime,
                                                  const std::filesystem::path& data,
                                                  const std::filesystem::path& cache) {
    auto model_dir = data / "models" / "embeddinggemma-2-q4";
    // Sizes only: the digests are checked when the embedder opens the model.
    ModelState initial = models::installed(model_dir, entry.files) ? ModelState{ModelReady{}}
                                                                   : ModelState{ModelNotInstalled{catalogue_size(entry)}};
    auto conn = TRY(db::Connection::open((data / "search.db").string()));
    // Foreign keys must be on: removing a folder relies on the cascade to its photos.
    TRY(conn.execute_batch("PRAGMA journal_mode = WAL"));
    TRY(conn.execute_batch("PRAGMA foreign_keys = ON"));
    TRY(conn.execute_batch("PRAGMA synchronous = NORMAL"));
    // The schema runs on each open, over a new file and an existing one alike.
    TRY(conn.execute_batch(index::kSchema));
    // The constructor is private, so `make_shared` could not reach it.
    return std::shared_ptr<Search>(
        new Search(std::move(conn), std::move(runtime), entry, std::move(model_dir), cache / "search-thumbs", std::move(initial)));
}

Result<std::shared_ptr<embed::Embedder>> Search::embedder() {
    // The guard stays held to the end, so a second caller waits here and then finds the cached
    // embedder instead of loading the model again.
    auto cached = cached_embedder.lock();
    if (*cached) return *cached;
    // This return and the ones below leave the cache empty, so a later call starts over, for
    // instance once the download has finished.
    if (!models::installed(model_dir, model_spec.files)) return fail("Download the search model first");
    TRY(models::init_runtime(runtime));
    auto opened = embed::Embedder::open(model_dir);
    if (!opened) {
        // A file that fails its digest is deleted; only then is the model reported gone (without a
        // digest to check against, nothing is deleted).
        if (models::verify_published(model_dir, model_spec) || models::installed(model_dir, model_spec.files))
            return Err(std::move(opened).error());
        {
            auto m = model.lock();
            *m = ModelNotInstalled{catalogue_size(model_spec)};
        }
        return fail("The search model was damaged and has been removed. Download it again. (" +
                    opened.error().display() + ")");
    }
    *cached = *opened;
    return *opened;
}

void Search::set_index(IndexState s) {
    auto st = state.lock();
    *st = std::move(s);
}

// Both guards are held until the return, so the model and index states belong to the same moment.
// They are taken in the lock order, model before state, and a caller must hold neither.
Result<Status> Search::status() {
    auto m = model.lock();
    auto s = state.lock();
    ModelState model_copy = *m;
    IndexState index_copy = *s;
    auto folders = index.folders();
    if (!folders) return Err(std::move(folders).error());
    return Status{std::move(model_copy), std::move(index_copy), std::move(*folders)};
}

void emit_search(const app::App& app, const Status& status) { (void)app.emit("search-status", to_json(status)); }

}  // namespace vedeve::search
