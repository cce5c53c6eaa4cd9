// gtk::Window: the one native window and its web view, the real host of the core. It serves the
// embedded interface on the app scheme "vusk://localhost/" with the security policy as a header,
// injects the page-globals script at document start, answers the page's command calls through a
// WebKit message handler with reply (only for the app's own origin), delivers events by calling
// the page's bridge function with the payload as a JSON string argument, serves "asset:" files
// only through the local-file scope, refuses navigation away from the app origin (links go to the
// opener) and turns file drops into paths. Created and driven on the GTK main thread; `emit` is
// safe from any thread and keeps the order of the events it was given.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/dispatcher.hpp"
#include "app/emitter.hpp"
#include "platform/services.hpp"

namespace vedeve::gtk {

inline constexpr const char* kAppOrigin = "vusk://localhost/";

// The application id: the desktop entry's name, the window's class (StartupWMClass) and the
// Wayland app id, and the icon's name in the theme.
inline constexpr const char* kAppId = "com.vuskfolio.vedeve";

// Names the program and its windows' class after the application id; call after GTK has
// started, before the first window.
void set_program_names();
// Sets the window's icon (and the default of every later window) from the hicolor PNGs below
// `resources` ("icons/hicolor/{n}x{n}/apps/{app id}.png"); answers how many sizes were found.
int set_icons(GtkWindow* window, const std::filesystem::path& resources);

struct WindowOptions {
    std::string title = "VuskVedeve";
    int width = 1120;
    int height = 860;
    int min_width = 880;
    int min_height = 640;
    // Where the web view keeps what the page stores (local storage, its caches). Empty: nothing
    // survives the process, which only tests want.
    std::filesystem::path data_folder;
    std::filesystem::path cache_folder;
};

// One file of the interface as the app scheme serves it.
struct PageFile {
    std::string bytes;
    std::string content_type;
};
// Looks a request path ("/index.html") up; nothing means 404.
using PageSource = std::function<std::optional<PageFile>(const std::string& path)>;

// The embedded interface, looked up by exact key.
PageSource embedded_pages();

class Window final : public app::Emitter {
public:
    Window(WindowOptions options, PageSource pages, std::string page_globals, std::string policy);
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Connects the page's calls to the dispatcher and its outward links to the opener.
    void serve(std::shared_ptr<app::Dispatcher> dispatcher, std::shared_ptr<platform::Opener> opener);
    // The cache folder whose "previews" and "search-thumbs" the "asset:" scheme may serve.
    void set_cache_folder(std::filesystem::path cache);
    // Loads `uri` (the app page by default).
    void load(const std::string& uri = std::string(kAppOrigin) + "index.html");

    GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
    WebKitWebView* view() const { return view_; }

    Result<void> emit(std::string_view event, const json::Json& payload) override;

    // Signal handlers (C callbacks reach the window through these).
    void serve_app_scheme(WebKitURISchemeRequest* request);
    void serve_asset_scheme(WebKitURISchemeRequest* request);
    gboolean on_message(JSCValue* value, WebKitScriptMessageReply* reply);
    gboolean on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    gboolean on_drag_motion(GdkDragContext* context, guint time);
    void on_drag_leave();
    gboolean on_drag_drop(GdkDragContext* context, guint time);
    void on_drag_data(GdkDragContext* context, GtkSelectionData* data, guint time);

private:
    bool on_app_origin() const;
    void drain_events();

    std::string page_globals_;
    std::string policy_;
    PageSource pages_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::shared_ptr<app::Dispatcher> dispatcher_;
    std::shared_ptr<platform::Opener> opener_;
    std::filesystem::path cache_;
    bool dragging_ = false;

    std::mutex events_m_;
    std::deque<std::pair<std::string, std::string>> events_;
    bool drain_scheduled_ = false;
};

}  // namespace vedeve::gtk
