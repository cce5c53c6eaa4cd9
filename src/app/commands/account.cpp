// Commands of the gallery account and its galleries; the bodies live in account/commands.
#include "account/commands.hpp"
#include "app/commands/commands.hpp"
#include "app/state.hpp"
#include "folio/doded.hpp"
#include "platform/credentials.hpp"

namespace vedeve::app::commands {

namespace {

using S = std::string;
using OptS = std::optional<std::string>;

// Setup always gives the state these; a host that did not is a fault of the program, never a
// feature that is missing from this build.
constexpr const char* kNoServices = "internal error: the gallery account has no job store, service client or vault";
constexpr const char* kNoOpener = "internal error: there is no way to open web pages here";

// Builds a fresh account::Commands for one call. The Services inside it hold references into the
// state, so the object must not outlive that state; the wrapper below uses it and drops it within
// the call.
Result<account::Commands> account_commands(const Ctx& ctx) {
    // Has to come before the three pointers are dereferenced below.
    if (!ctx.state.store || !ctx.state.folio || !ctx.state.vault) return fail(kNoServices);
    auto opener = ctx.app->services().opener;
    account::OpenUrl open_url = [opener](const std::string& url) -> Result<void, std::string> {
        // Tested when a page is about to be opened, not when the commands are built, so commands
        // that open nothing work without an opener.
        if (!opener) return Err(std::string(kNoOpener));
        auto opened = opener->open_url(url);
        // OpenUrl carries plain text as its error, so the application error is reduced to its
        // display text.
        if (!opened) return Err(opened.error().display());
        return {};
    };
    return account::Commands{account::Services{*ctx.state.folio, *ctx.state.store, *ctx.state.vault},
                             std::move(open_url)};
}

// Wraps a body of account::Commands as a command body.
template <class... A>
auto body(Result<json::Json> (account::Commands::*method)(const A&...) const) {
    // The types A come from the method's const reference parameters. For create_collection the
    // wrapper takes the context and two strings by value, and those copies live until the method
    // returns.
    return [method](Ctx ctx, A... args) -> Result<json::Json> {
        auto c = TRY(account_commands(ctx));
        return (c.*method)(args...);
    };
}

}  // namespace

// Keys, types and method parameters are matched by position. Swapping "galleryId" and "name" for
// create_collection would still compile, but each value would reach the wrong parameter.
void add_account_commands(CommandTable& t) {
    using C = account::Commands;
    t.add(command<>("get_account", Mode::Async, {}, body(&C::get_account)));
    t.add(command<>("refresh_galleries", Mode::Async, {}, body(&C::refresh_galleries)));
    // OptS lets a missing or null workspaceId arrive as nullopt, while a missing email or password
    // is refused before the body runs.
    t.add(command<S, S, OptS>("sign_in", Mode::Async, {"email", "password", "workspaceId"}, body(&C::sign_in)));
    t.add(command<S>("open_account_page", Mode::Sync, {"page"}, body(&C::open_account_page)));
    t.add(command<>("start_browser_sign_in", Mode::Async, {}, body(&C::start_browser_sign_in)));
    t.add(command<S>("poll_browser_sign_in", Mode::Async, {"deviceCode"}, body(&C::poll_browser_sign_in)));
    t.add(command<S>("reopen_browser_sign_in", Mode::Sync, {"userCode"}, body(&C::reopen_browser_sign_in)));
    t.add(command<S>("create_gallery", Mode::Async, {"title"}, body(&C::create_gallery)));
    t.add(command<S>("list_collections", Mode::Async, {"galleryId"}, body(&C::list_collections)));
    t.add(command<S, S>("create_collection", Mode::Async, {"galleryId", "name"}, body(&C::create_collection)));
    t.add(command<S>("gallery_share", Mode::Async, {"galleryId"}, body(&C::gallery_share)));
    t.add(command<>("disconnect", Mode::Sync, {}, body(&C::disconnect)));
    t.add(command<S>("open_gallery", Mode::Sync, {"galleryId"}, body(&C::open_gallery)));
    t.add(command<S>("open_studio_page", Mode::Sync, {"url"}, body(&C::open_studio_page)));
    t.add(command<>("open_plan_page", Mode::Sync, {}, body(&C::open_plan_page)));
}

}  // namespace vedeve::app::commands
