/*
 * Passes a callable to the default main loop through GLib's C callbacks.
 */
#include "gtk/main_thread.hpp"

namespace vedeve::gtk {

void post_to_main(std::function<void()> work) {
    auto* boxed = new std::function<void()>(std::move(work));
    // When the caller owns the context, the work runs before this returns; the destroy notify
    // frees `boxed`.
    g_main_context_invoke_full(
        g_main_context_default(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vedeve::gtk
