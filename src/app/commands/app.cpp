// Commands of the application itself: information, settings, updates and reports.
#include "app/commands/commands.hpp"

#include "account/account.hpp"
#include "app/state.hpp"
#include "build_settings.hpp"
#include "db/store.hpp"
#include "jobs/active.hpp"
#include "support/about.hpp"
#include "support/diagnostics.hpp"
#include "support/report_mail.hpp"
#include "support/scrub.hpp"
#include "updater/updates.hpp"
#include "util/runtime.hpp"

namespace vedeve::app::commands {
namespace {

// The people-detection settings as the interface sends them: {detection, autoScan}.
struct PeopleSettings {
    // The defaults let the argument binder create an empty value first; decoding replaces both
    // fields before a body sees them.
    bool detection = false;
    bool auto_scan = true;
};

}  // namespace
}  // namespace vedeve::app::commands

namespace vedeve::json {
// A specialization must stand in its template's namespace and be declared before the first use
// that would instantiate it. That is why the commands namespace is closed here and reopened below,
// ahead of the registration of set_people_settings.
template <>
struct Decode<app::commands::PeopleSettings> {
    static Result<app::commands::PeopleSettings, Error> run(const Json& v) {
        ObjectReader r(v, "struct PeopleSettings");
        app::commands::PeopleSettings s;
        s.detection = r.req<bool>("detection");
        s.auto_scan = r.req<bool>("autoScan");
        // Comes last, as it turns the filled struct into the result.
        return r.finish(s);
    }
};
}  // namespace vedeve::json

namespace vedeve::app::commands {
namespace {

// The automatic-update switch is offered only where there is something to update from: a build
// without an update host or key answers false, and the interface disables the switch.
Result<json::Json> app_info(Ctx ctx) {
    json::Json info = json::Json::object();
    info["version"] = support::version();
    info["build"] = support::build_text();
    info["os"] = support::os_text();
    // The null test comes first because the state may have no updater at all.
    info["updatesConfigured"] = ctx.state.updates != nullptr && ctx.state.updates->config.has_value();
    info["autoUpdate"] = ctx.state.store->flag(db::Flag::AutoUpdate);
    return info;
}

Result<json::Json> people_settings(Ctx ctx) {
    auto [detection, auto_scan] = account::people_settings_of(*ctx.state.store);
    json::Json out = json::Json::object();
    out["detection"] = detection;
    out["autoScan"] = auto_scan;
    return out;
}

// Both keys on every call, detection first; a failed write stops there.
Result<json::Json> set_people_settings(Ctx ctx, PeopleSettings settings) {
    TRY(ctx.state.store->set_flag(db::Flag::PeopleDetection, settings.detection));
    TRY(ctx.state.store->set_flag(db::Flag::PeopleAutoScan, settings.auto_scan));
    return json::Json();
}

// Gathers the request's facts on the calling thread, then composes the report on the blocking
// pool. The task owns the request and its own store pointer, so it refers to nothing on this
// stack.
Result<json::Json> report_diagnostics(Ctx ctx, bool include_system, bool include_errors) {
    support::ReportRequest request;
    request.include_system = include_system;
    request.include_errors = include_errors;
    request.version = support::version();
    request.build = support::build_text();
    request.os = support::os_text();
    // The plan is filled in only when an account is saved and that account has a plan; otherwise
    // the request keeps its default.
    if (auto account = account::cached_account(*ctx.state.store); account && account->plan)
        request.plan = account->plan->name;
    request.home = support::home_from_env();
    // The get() at the end makes this thread wait for the task. The body must therefore not run on
    // the blocking pool itself, where waiting tasks could take up the threads needed to finish the
    // work.
    auto report = util::spawn_blocking("Diagnostics", [store = ctx.state.store, request = std::move(request)] {
                      return support::compose(*store, request);
                  }).get();
    return json::Json(TRY(std::move(report)));
}

Result<json::Json> send_report(Ctx ctx, std::string kind, std::string subject, std::string body) {
    // The three texts are moved into the task and must not be used here afterwards. The handle is
    // copied, since ctx.app is only a reference.
    auto sent = util::spawn_blocking("Report", [app = ctx.app, kind = std::move(kind), subject = std::move(subject),
                                                body = std::move(body)] {
                    return support::send_report(*app->services().opener, VEDEVE_SUPPORT_EMAIL, kind, subject, body);
                }).get();
    // The interface learns only that sending succeeded, or the task's error.
    TRY(std::move(sent));
    return json::Json();
}

}  // namespace

void add_app_commands(CommandTable& t) {
    t.add(command<>("app_info", Mode::Sync, {}, app_info));
    t.add(command<bool>("set_auto_update", Mode::Sync, {"enabled"}, [](Ctx ctx, bool enabled) -> Result<json::Json> {
        TRY(ctx.state.store->set_flag(db::Flag::AutoUpdate, enabled));
        return json::Json();
    }));
    t.add(command<>("people_settings", Mode::Sync, {}, people_settings));
    // The whole object sits under one key, as in {"settings": {"detection": true, "autoScan":
    // false}}, and is decoded by the specialization above.
    t.add(command<PeopleSettings>("set_people_settings", Mode::Sync, {"settings"}, set_people_settings));
    t.add(command<>("update_status", Mode::Sync, {}, [](Ctx ctx) -> Result<json::Json> {
        // No updater is an ordinary status here, not an error, so the interface gets an answer it
        // can display either way.
        if (!ctx.state.updates) return updater::to_json(updater::state::NotConfigured{});
        return updater::to_json(ctx.state.updates->status());
    }));
    // The update operations wait on the update lock and the network, so they run on the blocking
    // pool, never holding a command thread.
    t.add(command<>("check_for_updates", Mode::Async, {}, [](Ctx ctx) -> Result<json::Json> {
        // Each update command copies the updater pointer, answers at once when it is null, and
        // otherwise gives the pool a closure holding its own pointer and application handle.
        auto updates = ctx.state.updates;
        if (!updates) return updater::to_json(updater::state::NotConfigured{});
        return util::run_blocking<json::Json>("Update check", [updates, app = ctx.app]() -> Result<json::Json> {
            // There is no TRY here, unlike in download and install: whatever check returns is
            // turned into the status that the interface receives.
            return updater::to_json(updates->check(app));
        });
    }));
    t.add(command<>("download_update", Mode::Async, {}, [](Ctx ctx) -> Result<json::Json> {
        auto updates = ctx.state.updates;
        // Without an updater nothing can have been checked, so this fails with the text for a
        // missing check; install_update does the same with the text for a missing download.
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
    // Both arguments are bool, so the compiler would not notice swapped keys; their order must
    // follow the parameters of report_diagnostics.
    t.add(command<bool, bool>("report_diagnostics", Mode::Async, {"includeSystem", "includeErrors"},
                              report_diagnostics));
    t.add(command<std::string, std::string, std::string>("send_report", Mode::Async, {"kind", "subject", "body"},
                                                         send_report));
}

}  // namespace vedeve::app::commands
