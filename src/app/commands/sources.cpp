// Commands of sources, drives and speed.
#include <filesystem>
#include <system_error>

#include "app/commands/commands.hpp"
#include "filter/filters.hpp"

namespace vedeve::app::commands {

namespace {

// True when `path` names an existing folder, following symbolic links; false in every other case.
Result<json::Json> is_folder(Ctx, std::string path) {
    if (path.empty()) return json::Json(false);
    std::error_code ec;
    return json::Json(std::filesystem::is_directory(path, ec) && !ec);
}

}  // namespace

void add_sources_commands(CommandTable& t) {
    using S = std::string;
    t.add(command<>("speed_test", Mode::Async, {}, unbuilt));
    t.add(command<>("upload_probe", Mode::Async, {}, unbuilt));
    t.add(command<S>("is_folder", Mode::Sync, {"path"}, is_folder));
    t.add(command<S>("drive_speed", Mode::Async, {"path"}, unbuilt));
    t.add(command<S>("source_speed", Mode::Async, {"path"}, unbuilt));
    t.add(command<>("list_cards", Mode::Async, {}, unbuilt));
    t.add(command<S, std::optional<filter::Filters>>("scan_source", Mode::Async, {"path", "filters"}, unbuilt));
    t.add(command<S, std::optional<std::int64_t>>("source_events", Mode::Async, {"path", "gapSecs"}, unbuilt));
    t.add(command<S, S>("source_thumb", Mode::Async, {"source", "relPath"}, unbuilt));
    t.add(command<S>("drive_info", Mode::Async, {"path"}, unbuilt));
    t.add(command<S>("warm_source", Mode::Async, {"path"}, unbuilt));
    t.add(command<S>("eject_volume", Mode::Async, {"path"}, unbuilt));
}

}  // namespace vedeve::app::commands
