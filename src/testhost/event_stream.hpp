// The loopback host's event emitter: every emitted event goes, formatted as one server-sent
// event ("event: NAME\ndata: JSON\n\n"), to every listener of /__ipc/events in emit order.
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/emitter.hpp"

namespace vedeve::testhost {

// The formatted events waiting for one listener.
class Listener {
public:
    void push(const std::string& text);
    // The next event, or nothing after `timeout`.
    std::optional<std::string> pop_for(std::chrono::milliseconds timeout);
    void close();
    bool closed() const;

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::string> items_;
    bool closed_ = false;
};

class EventStream final : public app::Emitter {
public:
    Result<void> emit(std::string_view event, const json::Json& payload) override;
    // A new listener; close it when its connection ends.
    std::shared_ptr<Listener> subscribe();

private:
    std::mutex m_;
    std::vector<std::shared_ptr<Listener>> listeners_;
};

}  // namespace vedeve::testhost
