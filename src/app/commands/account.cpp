// Commands of the gallery account and its galleries.
#include "app/commands/commands.hpp"

namespace vedeve::app::commands {

void add_account_commands(CommandTable& t) {
    using S = std::string;
    using OptS = std::optional<std::string>;
    t.add(command<>("get_account", Mode::Async, {}, unbuilt));
    t.add(command<>("refresh_galleries", Mode::Async, {}, unbuilt));
    t.add(command<S, S, OptS>("sign_in", Mode::Async, {"email", "password", "workspaceId"}, unbuilt));
    t.add(command<S>("open_account_page", Mode::Sync, {"page"}, unbuilt));
    t.add(command<>("start_browser_sign_in", Mode::Async, {}, unbuilt));
    t.add(command<S>("poll_browser_sign_in", Mode::Async, {"deviceCode"}, unbuilt));
    t.add(command<S>("reopen_browser_sign_in", Mode::Sync, {"userCode"}, unbuilt));
    t.add(command<S>("create_gallery", Mode::Async, {"title"}, unbuilt));
    t.add(command<S>("list_collections", Mode::Async, {"galleryId"}, unbuilt));
    t.add(command<S, S>("create_collection", Mode::Async, {"galleryId", "name"}, unbuilt));
    t.add(command<S>("gallery_share", Mode::Async, {"galleryId"}, unbuilt));
    t.add(command<>("disconnect", Mode::Sync, {}, unbuilt));
    t.add(command<S>("open_gallery", Mode::Sync, {"galleryId"}, unbuilt));
    t.add(command<S>("open_studio_page", Mode::Sync, {"url"}, unbuilt));
    t.add(command<>("open_plan_page", Mode::Sync, {}, unbuilt));
}

}  // namespace vedeve::app::commands
