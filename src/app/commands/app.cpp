// Commands of the application itself: information, settings, updates and reports.
#include "app/commands/commands.hpp"

#include "app/state.hpp"
#include "updater/updates.hpp"

namespace vedeve::app::commands {
namespace {

// The people-detection settings as the interface sends them: {detection, autoScan}.
struct PeopleSettings {
    bool detection = false;
    bool auto_scan = true;
};

}  // namespace
}  // namespace vedeve::app::commands

namespace vedeve::json {
template <>
struct Decode<app::commands::PeopleSettings> {
    static Result<app::commands::PeopleSettings, Error> run(const Json& v) {
        ObjectReader r(v, "struct PeopleSettings");
        app::commands::PeopleSettings s;
        s.detection = r.req<bool>("detection");
        s.auto_scan = r.req<bool>("autoScan");
        return r.finish(s);
    }
};
}  // namespace vedeve::json

namespace vedeve::app::commands {

void add_app_commands(CommandTable& t) {
    t.add(command<>("app_info", Mode::Sync, {}, unbuilt));
    t.add(command<bool>("set_auto_update", Mode::Sync, {"enabled"}, unbuilt));
    t.add(command<>("people_settings", Mode::Sync, {}, unbuilt));
    t.add(command<PeopleSettings>("set_people_settings", Mode::Sync, {"settings"}, unbuilt));
    t.add(command<>("update_status", Mode::Sync, {}, [](Ctx ctx) -> Result<json::Json> {
        if (!ctx.state.updates) return updater::to_json(updater::state::NotConfigured{});
        return updater::to_json(ctx.state.updates->status());
    }));
    t.add(command<>("check_for_updates", Mode::Async, {}, unbuilt));
    t.add(command<>("download_update", Mode::Async, {}, unbuilt));
    t.add(command<>("install_update", Mode::Async, {}, unbuilt));
    t.add(command<bool, bool>("report_diagnostics", Mode::Async, {"includeSystem", "includeErrors"}, unbuilt));
    t.add(command<std::string, std::string, std::string>("send_report", Mode::Async, {"kind", "subject", "body"},
                                                         unbuilt));
}

}  // namespace vedeve::app::commands
