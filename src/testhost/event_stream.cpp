/*
 * Formats each event once and queues the text for every open listener; a connection's thread takes
 * it out with pop_for, and a closed listener is dropped at the next emit.
 */
#include "testhost/event_stream.hpp"

#include <algorithm>

namespace vedeve::testhost {

void Listener::push(const std::string& text) {
    {
        std::lock_guard lk(m_);
        if (closed_) return;
        items_.push_back(text);
    }
    cv_.notify_all();
}

std::optional<std::string> Listener::pop_for(std::chrono::milliseconds timeout) {
    std::unique_lock lk(m_);
    // Events queued before close() are still handed out; once the queue is empty, a closed
    // listener returns at once instead of waiting out the timeout.
    if (!cv_.wait_for(lk, timeout, [&] { return closed_ || !items_.empty(); }) || items_.empty()) return std::nullopt;
    auto text = std::move(items_.front());
    items_.pop_front();
    return text;
}

void Listener::close() {
    {
        std::lock_guard lk(m_);
        closed_ = true;
    }
    cv_.notify_all();
}

bool Listener::closed() const {
    std::lock_guard lk(m_);
    return closed_;
}

Result<void> EventStream::emit(std::string_view event, const json::Json& payload) {
    // A line break in the name would end the "event:" field early.
    if (event.empty() || event.find_first_of("\r\n") != std::string_view::npos)
        return fail("An event name must be one line of text.");
    std::string text = "event: " + std::string(event) + "\ndata: " + json::write(payload) + "\n\n";
    // Held across all pushes, so concurrent emits reach each listener in the same order.
    std::lock_guard lk(m_);
    std::erase_if(listeners_, [](const auto& l) { return l->closed(); });
    for (const auto& l : listeners_) l->push(text);
    return {};
}

std::shared_ptr<Listener> EventStream::subscribe() {
    auto l = std::make_shared<Listener>();
    std::lock_guard lk(m_);
    listeners_.push_back(l);
    return l;
}

}  // namespace vedeve::testhost
