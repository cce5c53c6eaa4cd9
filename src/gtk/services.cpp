/*
 * Lets the user pick a folder and opens addresses, files and folders on the desktop. Picking and
 * launching run on the GTK main thread through `run_on_main`, and the caller waits for the result.
 * Revealing an item asks the file manager over D-Bus first and falls back to the launching path.
 */
#include "gtk/services.hpp"

#include <gio/gio.h>

#include "gtk/main_thread.hpp"

namespace vedeve::gtk {
namespace {

Result<void> launch_uri(const std::string& uri) {
    return run_on_main<Result<void>>([uri]() -> Result<void> {
        GError* err = nullptr;
        if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return {};
        // The text is copied before the error that owns it is freed.
        std::string text = err ? err->message : "The system could not open it.";
        g_clear_error(&err);
        return fail(text);
    });
}

std::string file_uri(const std::filesystem::path& path) {
    // Going through GFile yields an absolute, escaped URI: a space in the path becomes %20.
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string out = uri ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return out;
}

}  // namespace

Result<std::optional<std::filesystem::path>> FolderPicker::pick_folder(std::string_view title) {
    std::string heading(title.empty() ? "Choose a folder" : title);
    return run_on_main<Result<std::optional<std::filesystem::path>>>(
        [this, heading]() -> Result<std::optional<std::filesystem::path>> {
            GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
                heading.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Open", "_Cancel");
            std::optional<std::filesystem::path> chosen;
            // Runs a nested main loop until the dialog closes. Cancelling leaves `chosen` empty,
            // which is a success without a folder, not an error.
            if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
                if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                    chosen = std::filesystem::path(name);
                    g_free(name);
                }
            }
            // A native dialog isn't a widget its parent destroys, so this reference must be
            // dropped here.
            g_object_unref(dialog);
            return chosen;
        });
}

Result<void> Opener::open_url(std::string_view url) { return launch_uri(std::string(url)); }

Result<void> Opener::open_path(const std::filesystem::path& path) { return launch_uri(file_uri(path)); }

// The D-Bus call blocks the calling thread itself, for up to 5000 ms; only the fallback goes to
// the main thread.
Result<void> Opener::reveal_canonical(const std::filesystem::path& canonical) {
    const std::string uri = file_uri(canonical);
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (bus) {
        // The "^as" format reads a C array up to its null entry, so the final nullptr is required.
        const char* uris[] = {uri.c_str(), nullptr};
        GVariant* result = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
        g_object_unref(bus);
        if (result) {
            g_variant_unref(result);
            return {};
        }
    }
    // Reached with no bus or a failed call.
    g_clear_error(&err);
    // No file manager answers the reveal: show the folder that holds the item instead.
    return open_path(std::filesystem::is_directory(canonical) ? canonical : canonical.parent_path());
}

}  // namespace vedeve::gtk
