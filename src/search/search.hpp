// The photo-search service: one per process, opened by the setup hook and kept in
// `AppState::search` (or, when it could not open, the text of the failure, and the program runs
// without search). It owns the search index, the paths of the ONNX Runtime library, the search
// model and the search thumbnails, the model and index states, the photo-vector cache and the
// flags that keep the indexer and the model download single.
// Lock order: embedder, then model, then state, then the index connection; the vector cache,
// then the index connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.hpp"
#include "models/catalogue.hpp"
#include "search/index.hpp"
#include "search/photo_vectors.hpp"
#include "search/query.hpp"
#include "search/status.hpp"
#include "util/result.hpp"
#include "util/sync.hpp"

namespace vedeve::app {
class App;
}
namespace vedeve::db {
class Store;
}

namespace vedeve::search {

namespace embed {
class Embedder;
}

class Search {
public:
    // Opens "search.db" in `data` (created when missing) with the search model's catalogue entry.
    // Every failure is a database error, and then there is no service.
    static Result<std::shared_ptr<Search>> open(std::filesystem::path runtime, const std::filesystem::path& data,
                                                const std::filesystem::path& cache);
    // The same with another catalogue entry, for tests that stand in small model files.
    static Result<std::shared_ptr<Search>> open_with(const models::ModelSpec& entry, std::filesystem::path runtime,
                                                     const std::filesystem::path& data,
                                                     const std::filesystem::path& cache);

    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

    // The shared embedder, opened on the first call and kept for the life of the process. Fails
    // with "Download the search model first" while a file is missing or of the wrong size, with
    // the runtime's start-up text, or with the first session or tokenizer failure; after such a
    // failure the files are verified, and when one was damaged (and so deleted) the model is
    // back to not installed and the error says so. Holds "embedder" for the whole open (then
    // "model" inside it): call it on a blocking thread.
    Result<std::shared_ptr<embed::Embedder>> embedder();

    // A photo's vector, with its search thumbnail written on the way to `thumb`: the kind by name
    // ("Not a supported photo" for anything but JPEG and RAW, before any file is written), the
    // decode at 768 (its error unchanged), the thumbnail (an encode or write error ends the call
    // before any model runs; once written, the thumbnail stays whatever follows), the vision run
    // ("Photo analysis failed: …"; a shape other than [patches / 9, 512, …] is "Photo analysis
    // returned no features"), then the text model on the photo's ids and features. The vision and
    // text session locks are never held together. Blocking; the indexer thread calls it.
    static Result<std::vector<float>> embed_photo_at(embed::Embedder& embedder, const std::string& path,
                                                     const std::filesystem::path& thumb);
    // The same for photo `id` of an indexed folder, its thumbnail "{id}.jpg" in `thumbs`.
    static Result<std::vector<float>> embed_photo(const std::filesystem::path& thumbs, embed::Embedder& embedder,
                                                  std::int64_t id, const std::string& path);
    // The thumbnail of select `id`: "select-{id}.jpg" in `thumbs`.
    static std::filesystem::path select_thumb_path(const std::filesystem::path& thumbs, std::int64_t id);

    // Stores the outcome of embedding photo `id`: a usable vector (not empty, every value finite)
    // with the model id and the time, clearing the error; otherwise the error's text ("The photo
    // model returned an unusable result" for an unusable vector), keeping any earlier vector. A row
    // that no longer exists is no error. Holds the index lock for the one statement.
    Result<void> record(std::int64_t id, const Result<std::vector<float>>& outcome);
    // The same for select `id`.
    Result<void> record_select(std::int64_t id, const Result<std::vector<float>>& outcome);
    // Removes the thumbnail "{id}.jpg" of each photo id, ignoring every failure.
    void remove_thumbs(const std::vector<std::int64_t>& ids) const;

    // The search model's download (search/download.cpp). `download_once` is the single-flight
    // guard: "The search model is already downloading" while one runs; otherwise it clears
    // `cancel` and runs `download_model`, which passes every progress state and then the final
    // one ("ready", also after a failure that left every file in place at its size, or "failed"
    // with the error's text) to `report`. Blocks for the whole transfer.
    Result<void> download_once(const std::function<void(ModelState)>& report);
    Result<void> download_model(const std::function<void(ModelState)>& report);

    // The photos that match `query`, best first, cut into strong and weak hits. A blank query
    // answers nothing before any model or index work; errors of the embedder and of the query's
    // embedding come back unchanged. Blocking.
    Result<std::vector<Hit>> search(std::string_view query);
    // The same from a query vector: fills the vector cache from the index when it is empty (a
    // failed fill leaves it empty), then scores a snapshot of it with no lock held.
    Result<std::vector<Hit>> search_vector(std::span<const float> query);
    // The stored path of a hit: a photo for an id of zero or more (and for the smallest 64-bit
    // value, which has no negation), the select of the negated id otherwise. "That photo is no
    // longer in the search index" when there is no such row. Holds the index lock for the query.
    Result<std::string> photo_path(std::int64_t id);

    // Brings the index's rows of `job` in step with its Selects: the files the store places in
    // "selects" that are regular files on the working drive (the first destination that is not a
    // cloud drive), with the judge's moment and reason; none when the job's cull is off or it has
    // no such drive. Reads the store and the drive before it takes the index lock, then writes
    // in one transaction and, after the commit, removes the thumbnails of deleted rows. True when
    // a row was added or reset, so the indexer has work. Fails with the store's error or the
    // index's; then nothing changed. Blocking.
    Result<bool> sync_job(db::Store& store, const db::JobRow& job, const std::vector<std::string>& destinations);

    // Every select (or only those of job `job`, compared byte for byte) scored for `query`, best
    // first in the total order, equal scores in the order the index gave them; not cut. The score
    // is the dot product with the query's vector when the model can embed it and the lengths
    // match, else 0; a select whose moment and reason hold every keyword of the query is raised
    // to 1.0. A failing model is no error: the keywords alone rank then. Blocking.
    Result<std::vector<std::pair<float, index::SelectVector>>> rank_selects(std::string_view query,
                                                                           const std::optional<std::string>& job);
    // "search_selects": the selects of every job for `query`, cut as photo hits are, each with
    // the negated row id, its "select-{id}.jpg" thumbnail, its job and moment. A blank query
    // answers nothing before any model or index work. Blocking.
    Result<std::vector<Hit>> search_selects(std::string_view query);
    // "search_job_selects": the file ids of job `job`'s selects that the cut keeps, best first;
    // nothing for a blank query. Blocking.
    Result<std::vector<std::int64_t>> job_selects(const std::string& job, std::string_view query);

    // Replaces the index state.
    void set_index(IndexState s);
    // The model and index states with the folders and their counts.
    Result<Status> status();

    index::Index index;
    const std::filesystem::path runtime;
    const models::ModelSpec model_spec;     // the search model's catalogue entry
    const std::filesystem::path model_dir;  // data folder / "models" / "embeddinggemma-2-q4"
    const std::filesystem::path thumbs;     // cache folder / "search-thumbs"; the indexer creates it
    util::Guarded<std::shared_ptr<embed::Embedder>> cached_embedder{"embedder"};
    util::Guarded<ModelState> model;
    util::Guarded<IndexState> state{"state", IndexIdle{}};
    util::Guarded<std::shared_ptr<const PhotoVectors>> vectors{"vectors"};
    // Written only by sequentially consistent exchanges.
    std::atomic<bool> cancel{false};
    std::atomic<bool> running{false};
    std::atomic<bool> again{false};
    std::atomic<bool> downloading{false};

private:
    Search(db::Connection conn, std::filesystem::path runtime, models::ModelSpec model_spec,
           std::filesystem::path model_dir, std::filesystem::path thumbs, ModelState initial);
};

// Sends "search-status" with `status` to the interface; a failure to deliver is ignored.
void emit_search(const app::App& app, const Status& status);

}  // namespace vedeve::search
