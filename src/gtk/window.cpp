/*
 * Builds the application's one web view window and carries all traffic between its page and the
 * program. Page files and cached images are answered through two private URI schemes, commands
 * arrive as script messages and go to the dispatcher, and events travel back as JavaScript calls.
 * Answers and events may come from other threads, so they are turned into text and posted to the
 * main loop before WebKit is touched. Commands and events both depend on the view showing the
 * app's own origin. `serve` and `set_cache_folder` supply what the handlers need and belong before
 * `load`.
 */
#include "gtk/window.hpp"

#include <libsoup/soup.h>

#include "app/asset_scope.hpp"
#include "app/assets.hpp"
#include "gtk/main_thread.hpp"
#include "util/json.hpp"
#include "util/runtime.hpp"

namespace vedeve::gtk {
namespace {

// `substr` clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_app_uri(std::string_view uri) { return starts_with(uri, kAppOrigin) || uri == "about:blank"; }

// Only ordinary web and mail links leave the window, and only for the default browser.
bool is_outward_link(std::string_view uri) {
    return starts_with(uri, "https://") || starts_with(uri, "http://") || starts_with(uri, "mailto:");
}

// The common end of both scheme handlers, for failures too: a request left unfinished would keep
// the page waiting.
void finish(WebKitURISchemeRequest* request, int status, std::string bytes, const std::string& content_type,
            const std::string& policy) {
    // WebKit may read the stream after this function returns, so the bytes move to the heap.
    // GBytes borrows them without a copy and deletes the string with its last reference.
    auto* boxed = new std::string(std::move(bytes));
    GBytes* gbytes = g_bytes_new_with_free_func(
        boxed->data(), boxed->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, boxed);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!content_type.empty()) {
        // The response's type is the bare MIME type; its parameters (the charset) go in the header.
        std::string mime = content_type.substr(0, content_type.find(';'));
        // "text/html; charset=utf-8" is cut to "text/html"; without a semicolon the whole type is
        // kept.
        webkit_uri_scheme_response_set_content_type(response, mime.c_str());
        soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    }
    if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The response takes over the headers, which is why they aren't released below with the other
    // objects.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(gbytes);
}

// GLib returns null for a malformed escape or an encoded zero byte; both come out as an empty
// path.
std::string unescape(const char* path) {
    char* raw = g_uri_unescape_string(path ? path : "", nullptr);
    std::string out = raw ? raw : "";
    g_free(raw);
    return out;
}

// The extension is lowered in ASCII, independent of the locale, so "A.JPG" is image/jpeg. Unlisted
// extensions become a generic binary type.
std::string content_type_of(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (auto& c : ext) c = static_cast<char>(g_ascii_tolower(c));
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".png") return "image/png";
    if (ext == ".webp") return "image/webp";
    return "application/octet-stream";
}

// Gives {"ok":true,"value":...} or {"ok":false,"error":...}, the same shape as the fixed refusals
// in `on_message`, so the page reads one format.
std::string envelope(const app::Answer& answer) {
    json::Json out = json::Json::object();
    out["ok"] = answer.has_value();
    if (answer) {
        out["value"] = *answer;
    } else {
        out["error"] = answer.error();
    }
    return json::write(out);
}

// Must run on the main thread, since it touches JavaScriptCore objects. The page receives the JSON
// as a string and has to parse it.
void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

}  // namespace

// The returned function inflates an asset anew for each request. An unknown path and a failed
// inflation both give no file, which `serve_app_scheme` answers with 404.
PageSource embedded_pages() {
    return [](const std::string& path) -> std::optional<PageFile> {
        std::string key = path == "/" ? "/index.html" : path;
        const auto* asset = app::assets::find(key);
        if (!asset) return std::nullopt;
        auto bytes = app::assets::inflate(*asset);
        if (!bytes) return std::nullopt;
        return PageFile{std::move(*bytes), std::string(asset->content_type)};
    };
}

// Builds from the inside out: storage, context with its schemes, script channel, view, then
// window. The context and content manager are given to the view at its creation, so both must
// exist by then. The callbacks hold a bare `this`, so the object must stay at one address for as
// long as they can fire.
Window::Window(WindowOptions options, PageSource pages, std::string page_globals, std::string policy)
    : page_globals_(std::move(page_globals)), policy_(std::move(policy)), pages_(std::move(pages)) {
    // The page's preferences (its local storage) must outlive a restart, and stay below the
    // application's own folders rather than in WebKit's default ones named after the program.
    WebKitWebsiteDataManager* data = nullptr;
    // Without a data folder the view keeps its storage in memory, and the page's preferences end
    // with the session.
    if (options.data_folder.empty()) {
        data = webkit_website_data_manager_new_ephemeral();
    } else {
        std::string cache = (options.cache_folder.empty() ? options.data_folder / "cache" : options.cache_folder).string();
        // The directories can be set only while the manager is being constructed, hence
        // g_object_new with properties. A missing cache folder becomes "cache" below the data
        // folder.
        data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                        options.data_folder.c_str(), "base-cache-directory",
                                                        cache.c_str(), nullptr));
    }
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference from here on.
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(
        context, "vusk",
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Window*>(self)->serve_app_scheme(request); },
        this, nullptr);
    webkit_web_context_register_uri_scheme(
        context, "asset",
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Window*>(self)->serve_asset_scheme(request); },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // WebKit treats unknown schemes as insecure and closed to cross-origin requests. Marking them
    // secure avoids mixed-content blocking, and the CORS mark lets requests between the two
    // schemes follow the usual CORS rules.
    webkit_security_manager_register_uri_scheme_as_secure(security, "vusk");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vusk");
    webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");

    content_ = webkit_user_content_manager_new();
    if (!page_globals_.empty()) {
        // The allow list and top-frame injection keep the globals out of other origins and
        // embedded frames. Injection at document start defines them before the page's own scripts
        // run.
        const char* only_app[] = {"vusk://localhost/*", nullptr};
        WebKitUserScript* script = webkit_user_script_new(page_globals_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, only_app, nullptr);
        webkit_user_content_manager_add_script(content_, script);
        webkit_user_script_unref(script);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, "vusk", nullptr);
    // The detail after "::" must equal the name registered above, or messages don't reach
    // `on_message`.
    g_signal_connect(content_, "script-message-with-reply-received::vusk",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                         return static_cast<Window*>(self)->on_message(value, reply);
                     }),
                     this);

    // The view takes its own reference to `content_`; the one held here is released in the
    // destructor.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_,
                                         nullptr));
    g_object_unref(context);
    GdkRGBA background{13.0 / 255.0, 17.0 / 255.0, 23.0 / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &background);

    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) -> gboolean {
                         return static_cast<Window*>(self)->on_decide_policy(decision, type);
                     }),
                     this);
    // New windows are never created: their links went to the opener in decide-policy.
    g_signal_connect(view_, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    // Returning TRUE from this handler and from drag-drop ends the emission, so WebKit's own drop
    // handling doesn't run.
    g_signal_connect(view_, "drag-motion",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self) -> gboolean {
                         return static_cast<Window*>(self)->on_drag_motion(context, time);
                     }),
                     this);
    // This signal has no return value to end it with, so the emission is stopped by name to keep
    // WebKit's handler out. The same holds for drag-data-received below.
    g_signal_connect(view_, "drag-leave", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext*, guint, gpointer self) {
                         static_cast<Window*>(self)->on_drag_leave();
                         g_signal_stop_emission_by_name(widget, "drag-leave");
                     }),
                     this);
    g_signal_connect(view_, "drag-drop",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self) -> gboolean {
                         return static_cast<Window*>(self)->on_drag_drop(context, time);
                     }),
                     this);
    g_signal_connect(view_, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                    guint, guint time, gpointer self) {
                         static_cast<Window*>(self)->on_drag_data(context, data, time);
                         g_signal_stop_emission_by_name(widget, "drag-data-received");
                     }),
                     this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
    GdkGeometry geometry{};
    geometry.min_width = options.min_width;
    geometry.min_height = options.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    // The container takes over the view's floating reference, so destroying the window destroys
    // the view too.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
}

// Desktops use this name to match a window with its launcher entry. `run` calls it before the
// window is made, so the window carries the name from the start.
void set_program_names() {
    g_set_prgname(kAppId);
    gdk_set_program_class(kAppId);
}

// Offers every size that loads, so the desktop can choose the nearest one instead of scaling a
// single image. Missing or unreadable files are skipped; with none at all the current icons stay
// and the result is 0.
int set_icons(GtkWindow* window, const std::filesystem::path& resources) {
    GList* icons = nullptr;
    int found = 0;
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        const std::string edge = std::to_string(size);
        // Size 16 looks in "icons/hicolor/16x16/apps" for the PNG named after `kAppId`.
        const auto file = resources / "icons" / "hicolor" / (edge + "x" + edge) / "apps" / (std::string(kAppId) + ".png");
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(file.c_str(), nullptr)) {
            icons = g_list_append(icons, icon);
            ++found;
        }
    }
    if (icons) {
        gtk_window_set_icon_list(window, icons);
        gtk_window_set_default_icon_list(icons);
        // Both setters hold their own references, so the list and the ones taken on loading are
        // released here.
        g_list_free_full(icons, g_object_unref);
    }
    return found;
}

Window::~Window() {
    // GTK owns top-level windows, so this one is destroyed rather than released.
    if (window_) gtk_widget_destroy(window_);
    if (content_) g_object_unref(content_);
}

// Until this has run, commands are refused and outward links are dropped.
void Window::serve(std::shared_ptr<app::Dispatcher> dispatcher, std::shared_ptr<platform::Opener> opener) {
    dispatcher_ = std::move(dispatcher);
    opener_ = std::move(opener);
}

// While the cache folder is empty, each asset request is answered with 404.
void Window::set_cache_folder(std::filesystem::path cache) { cache_ = std::move(cache); }

void Window::load(const std::string& uri) { webkit_web_view_load_uri(view_, uri.c_str()); }

// Looks at the view's current address, which is null before the first load and then counts as
// foreign. Both directions of the bridge rely on it.
bool Window::on_app_origin() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri && starts_with(uri, kAppOrigin);
}

void Window::serve_app_scheme(WebKitURISchemeRequest* request) {
    // The app scheme has one host; anything else is not ours to answer.
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !starts_with(uri, kAppOrigin)) {
        finish(request, 404, "", "text/plain", "");
        return;
    }
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    auto file = pages_ ? pages_(path) : std::nullopt;
    if (!file) {
        finish(request, 404, "", "text/plain", "");
        return;
    }
    // The content policy goes with found pages only; the 404 answers carry none.
    finish(request, 200, std::move(file->bytes), file->content_type, policy_);
}

void Window::serve_asset_scheme(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (cache_.empty() || !uri || !starts_with(uri, "asset://localhost/")) {
        finish(request, 404, "", "text/plain", "");
        return;
    }
    // Unescaped before it is resolved, so `resolve_asset` judges the same path the file system
    // would see: "%2E%2E" is already ".." by then.
    std::filesystem::path requested = unescape(webkit_uri_scheme_request_get_path(request));
    auto resolved = app::resolve_asset(cache_, requested);
    if (!resolved) {
        finish(request, 404, "", "text/plain", "");
        return;
    }
    GError* err = nullptr;
    gchar* contents = nullptr;
    gsize length = 0;
    // Reads the path that `resolve_asset` returned, not the requested one. A file that vanished in
    // between ends as 404.
    if (!g_file_get_contents(resolved->c_str(), &contents, &length, &err)) {
        g_clear_error(&err);
        finish(request, 404, "", "text/plain", "");
        return;
    }
    std::string bytes(contents, length);
    g_free(contents);
    finish(request, 200, std::move(bytes), content_type_of(*resolved), "");
}

// Returns TRUE on each path, which tells WebKit the reply is taken care of, even when the answer
// comes later.
gboolean Window::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* context = jsc_value_get_context(value);
    // The bridge serves the app's own page only: a page from anywhere else gets nothing done.
    if (!on_app_origin() || !dispatcher_) {
        reply_with(reply, context, R"({"ok":false,"error":"This page may not call VuskVedeve."})");
        return TRUE;
    }
    // Anything but a string becomes empty text, which isn't JSON and so gets the
    // unreadable-command reply.
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    auto parsed = json::parse_strict(text ? text : "");
    g_free(text);
    // {"cmd":"x"} passes and runs with an empty object as arguments; {"cmd":"x","args":[1]} is
    // refused. The order matters: the keys are looked up only once the value is known to be an
    // object.
    const bool valid = parsed && parsed->is_object() && parsed->contains("cmd") && (*parsed)["cmd"].is_string() &&
                       (!parsed->contains("args") || (*parsed)["args"].is_object());
    if (!valid) {
        reply_with(reply, context, R"({"ok":false,"error":"The page sent an unreadable command."})");
        return TRUE;
    }
    std::string name = (*parsed)["cmd"].get<std::string>();
    json::Json args = parsed->contains("args") ? (*parsed)["args"] : json::Json::object();

    // The answer can arrive after this handler has returned, so both objects need a reference of
    // their own until then. The posted closure drops them, so the dispatcher must answer exactly
    // once: no answer would leak them, a second would release them twice.
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    dispatcher_->dispatch(std::move(name), std::move(args), [reply, context](app::Answer answer) {
        // The envelope is written on the answering thread; only the text and the two pointers
        // cross over to the main thread.
        post_to_main([reply, context, text = envelope(answer)] {
            reply_with(reply, context, text);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    });
    return TRUE;
}

gboolean Window::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // Other decisions, such as those about a response, are left to WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = request ? webkit_uri_request_get_uri(request) : "";
    // Only navigation inside the view may stay on app addresses. A new-window request for one is
    // ignored below and, not being a web or mail link, isn't opened elsewhere.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // The view itself follows nothing beyond this point: an https link goes to the opener, a file:
    // link goes nowhere.
    webkit_policy_decision_ignore(decision);
    if (opener_ && is_outward_link(uri)) {
        // The thread gets its own share of the opener, so it doesn't depend on this Window staying
        // alive.
        auto opener = opener_;
        // The opener may block on the desktop; never hold the main loop for it.
        auto started = util::spawn_thread("Opener", [opener, uri] {
            if (auto ok = opener->open_url(uri); !ok)
                g_printerr("opener: %s\n", ok.error().display().c_str());
        });
        if (!started) g_printerr("opener: %s\n", started.error().display().c_str());
    }
    return TRUE;
}

gboolean Window::on_drag_motion(GdkDragContext* context, guint time) {
    // GTK repeats drag-motion as the pointer moves; the flag reduces that to one "over" event per
    // drag.
    if (!dragging_) {
        dragging_ = true;
        (void)emit(app::kDragDropEvent, json::Json{{"type", "over"}});
    }
    // Needed on each motion, or the source would be told that the drop isn't accepted here.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

// GTK also emits drag-leave just before a drop, so the page sees "leave" and then "drop". Without
// a drag under way nothing is sent.
void Window::on_drag_leave() {
    if (!dragging_) return;
    dragging_ = false;
    (void)emit(app::kDragDropEvent, json::Json{{"type", "leave"}});
}

gboolean Window::on_drag_drop(GdkDragContext* context, guint time) {
    // Only requests the data; it arrives later in `on_drag_data`, which also finishes the drag.
    gtk_drag_get_data(GTK_WIDGET(view_), context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void Window::on_drag_data(GdkDragContext* context, GtkSelectionData* data, guint time) {
    dragging_ = false;
    json::Json paths = json::Json::array();
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** u = uris; *u; ++u) {
            // URIs that aren't local files give null and are skipped, so dropping a web link sends
            // "drop" with an empty list.
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.push_back(std::string(path));
                g_free(path);
            }
        }
        g_strfreev(uris);
    }
    (void)emit(app::kDragDropEvent, json::Json{{"type", "drop"}, {"paths", paths}});
    // Reports success without asking for deletion, so the source keeps its files.
    gtk_drag_finish(context, TRUE, FALSE, time);
}

// Queues the event and may be called from any thread. Success means only that it was queued;
// whether the page received it isn't reported.
Result<void> Window::emit(std::string_view event, const json::Json& payload) {
    bool schedule = false;
    {
        std::lock_guard lk(events_m_);
        events_.emplace_back(std::string(event), json::write(payload));
        // The first event after a drain sets both flags, later ones neither. Three events sent
        // before the main loop turns therefore share one drain and keep their order.
        if (!drain_scheduled_) drain_scheduled_ = schedule = true;
    }
    // Posted after the lock is released. The closure holds a bare `this`, so the Window must still
    // exist when the main loop reaches it.
    if (schedule) post_to_main([this] { drain_events(); });
    return {};
}

void Window::drain_events() {
    std::deque<std::pair<std::string, std::string>> batch;
    {
        std::lock_guard lk(events_m_);
        // Taking the queue and clearing the flag under one lock means an event added afterwards
        // schedules its own drain. The scripts then run without the lock, so senders don't wait
        // for WebKit.
        batch.swap(events_);
        drain_scheduled_ = false;
    }
    // Events that meet a foreign or unloaded page are dropped, not kept for later.
    if (!on_app_origin()) return;
    for (auto& [event, payload] : batch) {
        GVariantDict args;
        g_variant_dict_init(&args, nullptr);
        // Name and payload go in as arguments of the script function instead of being pasted into
        // its source, so quotes in them need no escaping. The payload arrives as JSON text.
        g_variant_dict_insert(&args, "name", "s", event.c_str());
        g_variant_dict_insert(&args, "payload", "s", payload.c_str());
        webkit_web_view_call_async_javascript_function(
            view_, "if (window.__VUSK_IPC__) window.__VUSK_IPC__.emit(name, payload);", -1, g_variant_dict_end(&args),
            nullptr, nullptr, nullptr, nullptr, nullptr);
    }
}

}  // namespace vedeve::gtk
