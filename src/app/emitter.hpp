// The core's event emitter: named events with a JSON payload for the page. Each host implements
// it (the window; the loopback test host's event stream). Implementations are safe to call from
// any thread and deliver the events of one thread in the order they were emitted.
#pragma once

#include <string_view>

#include "error/error.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vedeve::app {

class Emitter {
public:
    virtual ~Emitter() = default;
    // Fails only when the event cannot be handed on; callers that only inform may ignore it.
    virtual Result<void> emit(std::string_view event, const json::Json& payload) = 0;
};

// Event names of the core itself.
// The window's file drops, as {"type": "drop", "paths": [...]}, {"type": "over"} or {"type": "leave"}.
inline constexpr std::string_view kDragDropEvent = "vusk://drag-drop";

}  // namespace vedeve::app
