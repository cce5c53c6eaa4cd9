#include "app/setup.hpp"

#include <cstdlib>
#include <system_error>
#include <variant>

#include "app/command.hpp"
#include "app/followers.hpp"
#include "app/launch.hpp"
#include "app/state.hpp"
#include "cards/watcher.hpp"
#include "cloud/connections.hpp"
#include "cull/engine.hpp"
#include "db/store.hpp"
#include "folio/doded.hpp"
#include "handoff/sync.hpp"
#include "handoff/tables.hpp"
#include "llama/llama.hpp"
#include "media/image.hpp"
#include "models/manager.hpp"
#include "originals/uploader.hpp"
#include "pipeline/pass_workers.hpp"
#include "platform/credentials.hpp"
#include "platform/program_folders.hpp"
#include "platform/remotes.hpp"
#include "search/catch_up.hpp"
#include "search/search.hpp"
#include "updater/auto.hpp"
#include "updater/updates.hpp"

namespace vedeve::app {
namespace {

// The XDG base folder of `variable`, else `fallback` below HOME.
Result<std::filesystem::path> xdg_base(const char* variable, const char* fallback, std::string_view what) {
    if (const char* value = std::getenv(variable); value && *value && value[0] == '/') return std::filesystem::path(value);
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return fail("Couldn't determine the application " + std::string(what) + " folder: HOME is not set");
    return std::filesystem::path(home) / fallback;
}

Result<void> stop_interrupted_jobs(db::Store& store) {
    auto jobs = TRY(store.unfinished_jobs());
    for (const auto& job : jobs) {
        if (job.status == "running" || job.status == "paused" || job.status == "queued")
            TRY(store.set_job_status(job.id, "stopped"));
    }
    return {};
}

}  // namespace

Result<Folders> resolve_folders() {
    Folders folders;
    folders.data = TRY(xdg_base("XDG_DATA_HOME", ".local/share", "data")) / kIdentifier;
    folders.cache = TRY(xdg_base("XDG_CACHE_HOME", ".cache", "cache")) / kIdentifier;
    return folders;
}

Result<void> setup(const AppHandle& app) {
    auto folders = TRY(resolve_folders());
    std::error_code ec;
    std::filesystem::create_directories(folders.data, ec);
    if (ec) return fail_io(ec.value());

    auto state = std::make_shared<AppState>();
    state->store = TRY(db::Store::open((folders.data / "vedeve.db").string()));
    TRY(stop_interrupted_jobs(*state->store));

    // The cache folder itself is created by whoever first writes below it.
    state->previews = folders.cache / "previews";

    auto program = platform::program_folders();
    auto onnx_runtime = models::onnx_runtime(program.libraries);

    // A photo search that can't open leaves the program running without it; its status says why.
    if (auto search = search::Search::open(onnx_runtime, folders.data, folders.cache)) state->search = std::move(*search);
    else state->search = search.error().display();

    state->models = models::Manager::create(folders.data / "models");
    state->cull = cull::Cull::create(state->models, onnx_runtime);

    std::optional<std::filesystem::path> resources;
    if (!program.resources.empty()) resources = program.resources;
    state->llama = llama::Llama::create(state->models, program.executable, resources);

    // The gallery-service client and the credential store that holds its publish token.
    state->folio = std::make_shared<folio::Doded>();
    state->vault = platform::secret_service_vault();

    state->video_followers = std::make_shared<pipeline::Followers>();

    // Source facts are saved in the cache folder; the cache opens its file on first use, so
    // start-up still creates nothing there.
    state->facts = filter::Cache::open(folders.cache / "source-facts.db");

    // Cloud drives keep their refresh tokens in the same credential store.
    state->cloud = std::make_shared<cloud::connections::Connections>(std::make_shared<cloud::auth::Keychain>(state->vault));

    state->sorter = std::make_shared<handoff::Sorter>();
    state->mirror = std::make_shared<handoff::Mirror>();
    state->originals = std::make_shared<originals::Uploader>();
    // Reads only the configuration and emits nothing; its automatic task starts at the end.
    state->updates = updater::manage();

    if (!app->manage(state, folders)) return fail("The application state is already registered");
    // With photo search open, each hand-off sort mirrors the job's Selects into its index.
    if (const auto* open = std::get_if<std::shared_ptr<search::Search>>(&state->search); open && *open)
        handoff::set_selects_sync(search::selects_sync_hook(app, *open));

    // Image work of the launch tasks and the job passes needs libvips set up, its loaders limited.
    media::vips_init();
    start_launch_tasks(launch_tasks(app, state));
    // A failed read starts no follower; the interface still lists those jobs.
    if (auto processing = state->store->jobs_with_processing_videos())
        follow_processing_jobs(app, *state, *processing);
    // The card watcher runs on its own threads for the life of the process.
    const auto volumes = app->services().volumes;
    cards::spawn(cards::os::Sources{volumes->open_mount_signal(), platform::volume_roots}, cards::standard_delays(),
                 [app](const std::vector<scan::Card>& cards) { (void)app->emit("cards-changed", scan::to_json(cards)); });
    // The automatic update task, with its two tests on the setting "auto_update" and the jobs.
    updater::spawn_auto(app, state->updates, updater::auto_update_enabled, updater::copy_job_running);
    return {};
}

void exit_handling(const AppHandle& app) {
    // The model server is our child: it must not outlive the program.
    if (auto state = app->state(); state && state->llama) state->llama->stop();
}

}  // namespace vedeve::app
