// The shipped program's shell: GTK main loop, the one window, the platform services, the setup
// hook and the exit handling.
#include "app/run.hpp"

#include <cstdio>
#include <unistd.h>

#include "app/assets.hpp"
#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "gtk/services.hpp"
#include "gtk/window.hpp"
#include "platform/desktop_services.hpp"
#include "platform/program_folders.hpp"

namespace vedeve::app {

int run(int argc, char** argv) {
    GError* err = nullptr;
    if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &err)) {
        std::string why = err ? err->message : "cannot open display";
        g_clear_error(&err);
        std::fprintf(stderr, "error while building Vusk Vedeve: %s\n", why.c_str());
        return 1;
    }
    gtk::set_program_names();

    // The web view keeps the page's stored preferences below the application's folders (setup
    // resolves the same folders again and reports a failure there).
    gtk::WindowOptions options;
    if (auto folders = resolve_folders()) {
        options.data_folder = folders->data / "webview";
        options.cache_folder = folders->cache / "webview";
    }
    // Never destroyed: threads are not joined and the process ends with _exit.
    auto* window = new std::shared_ptr<gtk::Window>(std::make_shared<gtk::Window>(
        options, gtk::embedded_pages(), std::string(assets::page_globals()), assets::security_policy()));
    gtk::set_icons((*window)->gtk_window(), platform::program_folders().resources);
    auto app_slot = std::make_shared<AppHandle>();

    platform::Services services;
    auto opener = std::make_shared<gtk::Opener>();
    services.opener = opener;
    services.picker = std::make_shared<gtk::FolderPicker>((*window)->gtk_window());
    services.eject = std::make_shared<platform::UdisksEjectTool>();
    services.restarter = std::make_shared<platform::ExecRestarter>([app_slot] {
        if (*app_slot) exit_handling(*app_slot);
    });

    auto app = std::make_shared<App>(*window, services);
    *app_slot = app;
    auto dispatcher = std::make_shared<Dispatcher>(app, command_table(), plugin_table());
    (*window)->serve(dispatcher, opener);

    if (auto ok = setup(app); !ok) {
        std::fprintf(stderr, "Failed to setup app: %s\n", ok.error().display().c_str());
        std::fflush(stderr);
        _exit(1);
    }
    (*window)->set_cache_folder(app->folders().cache);
    g_signal_connect(G_OBJECT((*window)->gtk_window()), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    (*window)->load();
    gtk_main();

    exit_handling(app);
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace vedeve::app
