// Test doubles of the application shell: an emitter that records every event, and an App with
// recording platform services and, optionally, a registered AppState.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/state.hpp"
#include "platform/recording.hpp"

namespace vedeve::testkit {

struct EmittedEvent {
    std::string name;
    json::Json payload;
};

class RecordingEmitter final : public app::Emitter {
public:
    Result<void> emit(std::string_view event, const json::Json& payload) override;
    std::vector<EmittedEvent> events() const;

private:
    mutable std::mutex m_;
    std::vector<EmittedEvent> events_;
};

// Creating one turns on plain http to loopback hosts for the process, as the test host does, so
// the in-process core may reach the fakes.
struct TestApp {
    TestApp();
    std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
    platform::RecordingServices doubles;
    app::AppHandle app = std::make_shared<app::App>(emitter, doubles.services());
    // Registers `state` (a fresh empty one when none is given).
    std::shared_ptr<app::AppState> manage(std::shared_ptr<app::AppState> state = nullptr);
};

}  // namespace vedeve::testkit
