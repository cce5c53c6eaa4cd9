/*
 * Holds the application handle: emit passes straight to the emitter, while one mutex guards the
 * state and folders, which manage sets together and the getters return as copies.
 */
#include "app/app.hpp"

namespace vedeve::app {

App::App(std::shared_ptr<Emitter> emitter, platform::Services services)
    : emitter_(std::move(emitter)), services_(std::move(services)) {}

Result<void> App::emit(std::string_view event, const json::Json& payload) const {
    return emitter_->emit(event, payload);
}

bool App::manage(std::shared_ptr<AppState> state, Folders folders) {
    std::lock_guard lk(m_);
    // A refused registration leaves the folders unchanged too.
    if (state_) return false;
    state_ = std::move(state);
    folders_ = std::move(folders);
    return true;
}

std::shared_ptr<AppState> App::state() const {
    std::lock_guard lk(m_);
    return state_;
}

Folders App::folders() const {
    std::lock_guard lk(m_);
    return folders_;
}

}  // namespace vedeve::app
