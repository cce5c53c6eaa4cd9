// Commands of photo search.
#include "app/commands/commands.hpp"

namespace vedeve::app::commands {

void add_search_commands(CommandTable& t) {
    using S = std::string;
    using Id = std::int64_t;
    t.add(command<>("search_status", Mode::Async, {}, unbuilt));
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
