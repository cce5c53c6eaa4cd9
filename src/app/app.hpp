// app::App: the application handle that every command body and launch task receives. It carries
// the host's event emitter and platform services, the application folders, and the one managed
// AppState, registered once by setup. Created once per process by the host and never destroyed
// in the shipped program (threads are not joined). Thread-safe: everything but the registration
// is read-only, and the registration happens before the first command.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "app/emitter.hpp"
#include "platform/services.hpp"

namespace vedeve::app {

struct AppState;

// The folders the shell derives for the application (setup fills them).
struct Folders {
    std::filesystem::path data;   // ${XDG_DATA_HOME:-~/.local/share}/com.vuskfolio.vedeve
    std::filesystem::path cache;  // ${XDG_CACHE_HOME:-~/.cache}/com.vuskfolio.vedeve
};

class App {
public:
    App(std::shared_ptr<Emitter> emitter, platform::Services services);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Result<void> emit(std::string_view event, const json::Json& payload) const;
    const platform::Services& services() const { return services_; }

    // Registers the managed state; a second registration is refused (false).
    bool manage(std::shared_ptr<AppState> state, Folders folders);
    // The managed state, or null before setup has registered it.
    std::shared_ptr<AppState> state() const;
    Folders folders() const;

private:
    std::shared_ptr<Emitter> emitter_;
    platform::Services services_;
    mutable std::mutex m_;
    std::shared_ptr<AppState> state_;
    Folders folders_;
};

using AppHandle = std::shared_ptr<App>;

}  // namespace vedeve::app
