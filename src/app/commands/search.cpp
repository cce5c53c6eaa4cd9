// Commands of photo search.
#include "app/commands/blocking.hpp"
#include "app/commands/commands.hpp"
#include "app/state.hpp"
#include "search/download.hpp"
#include "search/folders.hpp"
#include "search/indexer.hpp"
#include "search/search.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace vedeve::app::commands {

namespace {

// The service's status, or when photo search couldn't start, a status that says why (a success:
// the interface shows it in place of the search controls).
Result<json::Json> search_status(Ctx ctx) {
    return util::spawn_blocking("Search status",
                                [service = ctx.state.search]() -> Result<json::Json> {
                                    if (const auto* open = std::get_if<std::shared_ptr<search::Search>>(&service))
                                        return search::to_json(TRY((*open)->status()));
                                    return search::to_json(search::unavailable_status(std::get<std::string>(service)));
                                })
        .get();
}

Result<std::shared_ptr<search::Search>> service(AppState& state) {
    if (const auto* open = std::get_if<std::shared_ptr<search::Search>>(&state.search)) return *open;
    return fail("Photo search is unavailable: " + std::get<std::string>(state.search));
}

// Runs a folder change on the blocking pool; a crash answers "{crashed}: {what}".
template <class F>
Result<search::Status> folder_task(const std::string& crashed, F body) {
    return blocking_or<search::Status>(crashed, std::move(body));
}

Result<json::Json> search_add_folder(Ctx ctx, const std::string& path) {
    auto s = TRY(service(ctx.state));
    const auto status = TRY(folder_task("Couldn't add the folder", [s, path] { return search::add_folder(*s, path); }));
    search::start_indexer(ctx.app, s, false);
    return search::to_json(status);
}

Result<json::Json> search_remove_folder(Ctx ctx, std::int64_t id) {
    auto s = TRY(service(ctx.state));
    return search::to_json(TRY(folder_task("Couldn't remove the folder", [s, id] { return search::remove_folder(*s, id); })));
}

// Downloads the search model, answering only when it is complete, failed or cancelled; progress
// goes out as "search-status". The indexer starts only after a complete download.
Result<json::Json> search_download_model(Ctx ctx) {
    auto s = TRY(service(ctx.state));
    TRY(s->download_once(search::model_reporter(*ctx.app, *s)));
    search::start_indexer(ctx.app, s, false);
    return json::Json(nullptr);
}

Result<json::Json> search_reindex(Ctx ctx) {
    search::start_indexer(ctx.app, TRY(service(ctx.state)), true);
    return json::Json(nullptr);
}

Result<json::Json> search_cancel(Ctx ctx) {
    TRY(service(ctx.state))->cancel.exchange(true);
    return json::Json(nullptr);
}

Result<json::Json> search_photos(Ctx ctx, const std::string& query) {
    auto s = TRY(service(ctx.state));
    const auto hits = TRY(blocking_or<std::vector<search::Hit>>("Search crashed", [s, query] { return s->search(query); }));
    json::Json out = json::Json::array();
    for (const auto& hit : hits) out.push_back(search::to_json(hit));
    return out;
}

// The selects of every job that match `query`, as hits beside the photos'.
Result<json::Json> search_selects(Ctx ctx, const std::string& query) {
    auto s = TRY(service(ctx.state));
    const auto hits =
        TRY(blocking_or<std::vector<search::Hit>>("Selects search crashed", [s, query] { return s->search_selects(query); }));
    json::Json out = json::Json::array();
    for (const auto& hit : hits) out.push_back(search::to_json(hit));
    return out;
}

// The file ids of one job's selects that match `query`, best first: the cull view's filter.
Result<json::Json> search_job_selects(Ctx ctx, const std::string& job_id, const std::string& query) {
    auto s = TRY(service(ctx.state));
    const auto ids = TRY(blocking_or<std::vector<std::int64_t>>(
        "Selects search crashed", [s, job_id, query] { return s->job_selects(job_id, query); }));
    return json::Json(ids);
}

// The stored path of hit `id`, read on the blocking pool; the opener is called by the caller
// once the index lock is released.
Result<std::string> hit_path(Ctx ctx, std::int64_t id) {
    auto s = TRY(service(ctx.state));
    return blocking_or<std::string>("Couldn't read the photo", [s, id] { return s->photo_path(id); });
}

Result<json::Json> search_open(Ctx ctx, std::int64_t id) {
    const auto path = TRY(hit_path(ctx, id));
    auto opened = ctx.app->services().opener->open_path(util::lossy_utf8(path));
    if (!opened) return fail("Couldn't open the photo: " + opened.error().display());
    return json::Json(nullptr);
}

Result<json::Json> search_reveal(Ctx ctx, std::int64_t id) {
    const auto path = TRY(hit_path(ctx, id));
    auto shown = ctx.app->services().opener->reveal(path);
    if (!shown) return fail("Couldn't show the photo in its folder: " + shown.error().display());
    return json::Json(nullptr);
}

}  // namespace

void add_search_commands(CommandTable& t) {
    using S = std::string;
    using Id = std::int64_t;
    t.add(command<>("search_status", Mode::Async, {}, search_status));
    t.add(command<>("search_download_model", Mode::Async, {}, search_download_model));
    t.add(command<S>("search_add_folder", Mode::Async, {"path"}, search_add_folder));
    t.add(command<Id>("search_remove_folder", Mode::Async, {"id"}, search_remove_folder));
    t.add(command<>("search_reindex", Mode::Async, {}, search_reindex));
    t.add(command<>("search_cancel", Mode::Async, {}, search_cancel));
    t.add(command<S>("search_photos", Mode::Async, {"query"}, search_photos));
    t.add(command<S, S>("search_job_selects", Mode::Async, {"jobId", "query"}, search_job_selects));
    t.add(command<S>("search_selects", Mode::Async, {"query"}, search_selects));
    t.add(command<Id>("search_open", Mode::Async, {"id"}, search_open));
    t.add(command<Id>("search_reveal", Mode::Async, {"id"}, search_reveal));
}

}  // namespace vedeve::app::commands
