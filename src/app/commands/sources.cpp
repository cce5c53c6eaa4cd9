// Commands of sources, drives and speed.
#include <exception>
#include <filesystem>
#include <system_error>

#include "account/account.hpp"
#include "app/commands/commands.hpp"
#include "app/state.hpp"
#include "eject/eject.hpp"
#include "facts/events.hpp"
#include "facts/progress.hpp"
#include "filter/filters.hpp"
#include "platform/remotes.hpp"
#include "scan/cards.hpp"
#include "scan/drive_info.hpp"
#include "scan/source_scan.hpp"
#include "scan/source_thumb.hpp"
#include "scan/warming.hpp"
#include "speed/network.hpp"
#include "speed/storage.hpp"
#include "util/text.hpp"
#include "util/runtime.hpp"

namespace vedeve::app::commands {

namespace {

// True when `path` names an existing folder, following symbolic links; false in every other case.
Result<json::Json> is_folder(Ctx, std::string path) {
    // The empty path is answered before the file system is asked. The error_code overload is used
    // below so that a missing or unreadable path gives false instead of throwing.
    if (path.empty()) return json::Json(false);
    std::error_code ec;
    return json::Json(std::filesystem::is_directory(path, ec) && !ec);
}


// (people detection, automatic people scanning); the settings' defaults before a store exists.
std::pair<bool, bool> people_settings(AppState& state) {
    // With this pair scan_source replaces the people filter with All, and warm_source computes
    // faces as false && true, so no face work is requested until a store exists.
    if (!state.store) return {false, true};
    return account::people_settings_of(*state.store);
}

// Emits each progress value as "scan-progress"; an emit failure is ignored.
filter::ProgressFn progress_events(const AppHandle& app) {
    // The callback holds its own copy of the app handle, because it is called from the
    // blocking-pool task and not from the command's own frame.
    return [app](const filter::Progress& p) { (void)app->emit(filter::kScanProgressEvent, filter::to_json(p)); };
}

// Scans a source under the requested filters, or the default ones when none came. The scan gets
// both the shared counter and its own number, so it can tell when a later call has moved the
// counter on.
Result<json::Json> scan_source(Ctx ctx, std::string path, std::optional<filter::Filters> requested) {
    filter::Filters filters = requested.value_or(filter::Filters{});
    // This comes before validate(), so the filters that are checked are the ones the scan will
    // really use.
    if (!people_settings(ctx.state).first) filters.people = filter::People::All;
    // Filters that fail here return before the counter moves, so a rejected request leaves the
    // number of a running scan current.
    TRY(filters.validate());
    auto counter = ctx.state.scan_generation;
    // fetch_add returns the value before the addition, so the 1 is added again to get this call's
    // number: with the counter at 4 it becomes 5 and gen is 5. The next scan makes it 6, and 5 is
    // then out of date.
    std::uint64_t gen = counter->fetch_add(1) + 1;
    auto cache = ctx.state.facts;
    auto warming = ctx.state.warming;
    auto summary = util::run_blocking<scan::ScanSummary>(
        "Scan", [=, app = ctx.app, path = std::move(path)] {
            return scan::scan_source(path, filters, *cache, *counter, gen, *warming, progress_events(app));
        });
    if (!summary) return Err(std::move(summary).error());
    return scan::to_json(*summary);
}

// Works like scan_source but counts in events_generation, so asking for events doesn't outdate a
// running scan, nor a scan the events. The optional gap is turned into a definite number of
// seconds first.
Result<json::Json> source_events(Ctx ctx, std::string path, std::optional<std::int64_t> gap_secs) {
    std::int64_t gap = scan::events_gap(gap_secs);
    auto counter = ctx.state.events_generation;
    std::uint64_t gen = counter->fetch_add(1) + 1;
    auto cache = ctx.state.facts;
    auto events = util::run_blocking<filter::SourceEvents>(
        "Events", [=, app = ctx.app, path = std::move(path)] {
            return scan::source_events(path, gap, *cache, *counter, gen, progress_events(app));
        });
    if (!events) return Err(std::move(events).error());
    return filter::to_json(*events);
}

// Warms the facts cache for a source. Faces are included only when people detection and automatic
// scanning are both on.
Result<json::Json> warm_source(Ctx ctx, std::optional<std::string> path) {
    auto cache = ctx.state.facts;
    auto warming = ctx.state.warming;
    auto [detection, auto_scan] = people_settings(ctx.state);
    const bool faces = detection && auto_scan;
    // The generation is taken before the path is looked at, so a call without a path still
    // advances it, which outdates the earlier number, and then returns null without starting any
    // work.
    std::uint64_t gen = warming->next_generation();
    if (!path) return json::Json(nullptr);
    // The bool only gives the task a value to return: success is true, and a failure of warm_up
    // travels as the error.
    auto done = util::run_blocking<bool>("Warming", [=, app = ctx.app, path = std::move(*path)]() -> Result<bool> {
        TRY(scan::warm_up(*warming, *cache, path, gen, faces, progress_events(app)));
        return true;
    });
    if (!done) return Err(std::move(done).error());
    return json::Json(nullptr);
}

// Resolves the relative path against its source first; if that fails, nothing is queued on the
// blocking pool.
Result<json::Json> source_thumb(Ctx ctx, std::string source, std::string rel_path) {
    auto file = TRY(scan::thumb_source_path(source, rel_path));
    const auto kind = media::classify(file.native());
    auto folder = scan::source_thumbs_folder(ctx.state.previews);
    auto thumb = TRY(util::run_blocking<std::filesystem::path>("Thumbnail", [=] {
        return scan::source_thumb(platform::real_fs(), file, kind, folder);
    }));
    // JSON strings must be UTF-8 while a native path may hold other bytes, hence the lossy
    // conversion.
    return json::Json(util::lossy_utf8(thumb.native()));
}

Result<json::Json> list_cards(Ctx) {
    // The volume roots are listed inside the task, so that this file system work also happens on
    // the blocking pool.
    auto cards = TRY(util::run_blocking<std::vector<scan::Card>>(
        "Cards", [] { return scan::camera_cards(platform::volume_roots()); }));
    return scan::to_json(cards);
}

Result<json::Json> drive_info(Ctx ctx, std::string path) {
    // The service handle is copied out here so that the task doesn't need ctx.
    auto volumes = ctx.app->services().volumes;
    auto info = TRY(util::run_blocking<scan::DriveInfo>(
        "Drive info", [volumes, path = std::move(path)] { return scan::drive_info(path, platform::volume_roots(), *volumes); }));
    return scan::to_json(info);
}

// Ejects the volume of the path. The roots are read once, so that the check for jobs and the eject
// itself judge the path against the same list of volumes.
Result<json::Json> eject_volume(Ctx ctx, std::string path) {
    const auto roots = platform::volume_roots();
    // This must stay ahead of the eject: its error ends the command before the tool is touched.
    TRY(eject::no_job_using(ctx.state, path, roots));
    auto volumes = ctx.app->services().volumes;
    auto tool = ctx.app->services().eject;
    TRY(util::run_blocking<bool>("Eject", [=]() -> Result<bool> {
        TRY(eject::eject_volume(path, roots, *volumes, *tool));
        return true;
    }));
    return json::Json(nullptr);
}

Result<json::Json> drive_speed(Ctx, std::string path) {
    return json::Json(TRY(speed::drive_speed(std::move(path), platform::real_fs())));
}

Result<json::Json> source_speed(Ctx, std::string path) {
    return json::Json(TRY(speed::source_speed(std::move(path), platform::real_fs())));
}

// The network tests wait on requests of up to 30 s each, so they hold a blocking-pool thread
// rather than one of the few task-pool threads that other commands need.
Result<json::Json> speed_test(Ctx) {
    auto result = TRY(util::spawn_blocking("Speed test", [] {
                          return speed::run(speed::service_options(speed::kSpeedTestTimeout));
                      }).get());
    return speed::to_json(result);
}

Result<json::Json> upload_probe(Ctx) {
    // Follows the same route as speed_test but with kProbeTimeout, and both tasks carry the label
    // "Speed test".
    return json::Json(TRY(util::spawn_blocking("Speed test", [] {
                              return speed::upload_probe(speed::service_options(speed::kProbeTimeout));
                          }).get()));
}

}  // namespace

// The names in braces are the JSON argument keys. They pair by position with the template types
// and with the handler's parameters after Ctx, so all three must change together; "gapSecs", for
// example, fills gap_secs.
void add_sources_commands(CommandTable& t) {
    using S = std::string;
    t.add(command<>("speed_test", Mode::Async, {}, speed_test));
    t.add(command<>("upload_probe", Mode::Async, {}, upload_probe));
    // As a Sync command this runs on the serial executor itself, so calls that arrive later wait
    // until the folder check has finished.
    t.add(command<S>("is_folder", Mode::Sync, {"path"}, is_folder));
    // drive_speed and source_speed measure directly in their bodies; Async keeps that time off the
    // serial executor.
    t.add(command<S>("drive_speed", Mode::Async, {"path"}, drive_speed));
    t.add(command<S>("source_speed", Mode::Async, {"path"}, source_speed));
    t.add(command<>("list_cards", Mode::Async, {}, list_cards));
    t.add(command<S, std::optional<filter::Filters>>("scan_source", Mode::Async, {"path", "filters"}, scan_source));
    t.add(command<S, std::optional<std::int64_t>>("source_events", Mode::Async, {"path", "gapSecs"}, source_events));
    t.add(command<S, S>("source_thumb", Mode::Async, {"source", "relPath"}, source_thumb));
    t.add(command<S>("drive_info", Mode::Async, {"path"}, drive_info));
    t.add(command<std::optional<S>>("warm_source", Mode::Async, {"path"}, warm_source));
    t.add(command<S>("eject_volume", Mode::Async, {"path"}, eject_volume));
}

}  // namespace vedeve::app::commands
