/*
 * Implements the recording emitter, whose lock lets threads emit while a test reads, and the test
 * app's setup.
 */
#include "fakes/app_fakes.hpp"

#include "platform/remotes.hpp"

namespace vedeve::testkit {

Result<void> RecordingEmitter::emit(std::string_view event, const json::Json& payload) {
    std::lock_guard lk(m_);
    events_.push_back(EmittedEvent{std::string(event), payload});
    return {};
}

std::vector<EmittedEvent> RecordingEmitter::events() const {
    std::lock_guard lk(m_);
    // Returns a copy made under the lock, so later events do not change what the caller holds.
    return events_;
}

TestApp::TestApp() { platform::allow_loopback_http(); }

std::shared_ptr<app::AppState> TestApp::manage(std::shared_ptr<app::AppState> state) {
    if (!state) state = std::make_shared<app::AppState>();
    app->manage(state, app::Folders{});
    return state;
}

}  // namespace vedeve::testkit
