// Commands of the application itself: information, settings, updates and reports.
#include "app/commands/commands.hpp"

#include "app/state.hpp"
#include "jobs/active.hpp"
#include "updater/updates.hpp"
#include "util/runtime.hpp"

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
    // The update operations wait on the update lock and the network, so they run on the blocking
    // pool, never holding a command thread.
    t.add(command<>("check_for_updates", Mode::Async, {}, [](Ctx ctx) -> Result<json::Json> {
        auto updates = ctx.state.updates;
        if (!updates) return updater::to_json(updater::state::NotConfigured{});
        return util::run_blocking<json::Json>("Update check", [updates, app = ctx.app]() -> Result<json::Json> {
            return updater::to_json(updates->check(app));
        });
    }));
    t.add(command<>("download_update", Mode::Async, {}, [](Ctx ctx) -> Result<json::Json> {
        auto updates = ctx.state.updates;
        if (!updates) return fail(updater::kCheckFirst);
        return util::run_blocking<json::Json>("Update download", [updates, app = ctx.app]() -> Result<json::Json> {
            return updater::to_json(TRY(updates->download(app)));
        });
    }));
    t.add(command<>("install_update", Mode::Async, {}, [](Ctx ctx) -> Result<json::Json> {
        // Before any wait on the update lock: a job that starts later does not stop the install.
        if (jobs::job_running(ctx.state)) return fail(updater::kJobRunning);
        auto updates = ctx.state.updates;
        if (!updates) return fail(updater::kDownloadFirst);
        return util::run_blocking<json::Json>("Update install", [updates, app = ctx.app]() -> Result<json::Json> {
            TRY(updates->install(app));
            return json::Json(nullptr);
        });
    }));
    t.add(command<bool, bool>("report_diagnostics", Mode::Async, {"includeSystem", "includeErrors"}, unbuilt));
    t.add(command<std::string, std::string, std::string>("send_report", Mode::Async, {"kind", "subject", "body"},
                                                         unbuilt));
}

}  // namespace vedeve::app::commands
