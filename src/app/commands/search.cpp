// Commands of photo search.
#include "app/commands/commands.hpp"
#include "app/state.hpp"
#include "search/search.hpp"
#include "util/runtime.hpp"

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

}  // namespace

void add_search_commands(CommandTable& t) {
    using S = std::string;
    using Id = std::int64_t;
    t.add(command<>("search_status", Mode::Async, {}, search_status));
    t.add(command<>("search_download_model", Mode::Async, {}, unbuilt));
    t.add(command<S>("search_add_folder", Mode::Async, {"path"}, unbuilt));
    t.add(command<Id>("search_remove_folder", Mode::Async, {"id"}, unbuilt));
    t.add(command<>("search_reindex", Mode::Async, {}, unbuilt));
    t.add(command<>("search_cancel", Mode::Async, {}, unbuilt));
    t.add(command<S>("search_photos", Mode::Async, {"query"}, unbuilt));
    t.add(command<S, S>("search_job_selects", Mode::Async, {"jobId", "query"}, unbuilt));
    t.add(command<S>("search_selects", Mode::Async, {"query"}, unbuilt));
    t.add(command<Id>("search_open", Mode::Async, {"id"}, unbuilt));
    t.add(command<Id>("search_reveal", Mode::Async, {"id"}, unbuilt));
}

}  // namespace vedeve::app::commands
