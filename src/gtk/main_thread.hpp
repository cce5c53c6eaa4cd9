// Runs work on the GTK main thread and waits for its result. GTK and WebKit objects may only be
// touched there, while command bodies run on the serial executor and the task pool. Callable from
// any thread; called on the main thread itself it runs the work in place.
#pragma once

#include <functional>
#include <future>
#include <memory>

#include <glib.h>

namespace vedeve::gtk {

// Queues `work` on the main loop without waiting.
void post_to_main(std::function<void()> work);

template <class T>
T run_on_main(std::function<T()> work) {
    if (g_main_context_is_owner(g_main_context_default())) return work();
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    post_to_main([promise, work = std::move(work)] { promise->set_value(work()); });
    return future.get();
}

}  // namespace vedeve::gtk
