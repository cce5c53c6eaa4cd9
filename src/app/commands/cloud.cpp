// Commands of the cloud drives.
#include "account/account.hpp"
#include "app/cloud_remote.hpp"
#include "app/commands/commands.hpp"
#include "app/state.hpp"
#include "cloud/connections.hpp"
#include "cloud/remote.hpp"
#include "cloud/target.hpp"
#include "db/store.hpp"
#include "jobs/active.hpp"
#include "jobs/naming.hpp"
#include "util/runtime.hpp"

namespace vedeve::app::commands {
namespace {

// A provider as the interface names it: "dropbox", "box" or "googleDrive".
struct ProviderName {
    // The value only lets the argument binder create an empty slot; decoding replaces it before a
    // body runs.
    cloud::Provider provider = cloud::Provider::Dropbox;
};

// cloud_remote answers the folder commands with the same sentence, so a change of wording belongs
// in both places.
constexpr const char* kSignInFirst = "Sign in to VuskFolio first: connections belong to your VuskFolio account.";
// Setup always gives the state these; a host without them is a fault of the program.
constexpr const char* kNoRegistry = "internal error: there is no cloud-connection registry";

Result<json::Json> connections(Ctx ctx) {
    if (!ctx.state.cloud || !ctx.state.store) return fail(kNoRegistry);
    // Without a signed-in account the list is read under an empty owner: nothing is connected.
    const std::string owner = account::cloud_owner(*ctx.state.store).value_or("");
    json::Json out = json::Json::array();
    for (const auto& view : ctx.state.cloud->list(*ctx.state.store, owner)) out.push_back(cloud::connections::to_json(view));
    return out;
}

// Connects a drive for the signed-in account. The registry, store, account and opener are all
// checked before the sign-in begins, so a missing one is reported without opening a page.
Result<json::Json> connect(Ctx ctx, const ProviderName& provider) {
    if (!ctx.state.cloud || !ctx.state.store) return fail(kNoRegistry);
    auto owner = account::cloud_owner(*ctx.state.store);
    if (!owner) return fail(kSignInFirst);
    auto opener = ctx.app->services().opener;
    if (!opener) return fail("internal error: there is no way to open web pages here");
    cloud::connections::SignInOptions options;
    options.ports = cloud::oauth::parse_ports(cloud::oauth::port_setting());
    // Both limits pass through util::scaled, so 300 and 10 seconds are the nominal values and the
    // scaled ones are what the sign-in gets.
    options.limits.wait = util::scaled(std::chrono::seconds(300));
    options.limits.read = util::scaled(std::chrono::seconds(10));
    auto view = ctx.state.cloud->connect(*opener, *ctx.state.store, provider.provider, *owner, options);
    if (!view) return fail(view.error());
    // The interface gets the new connection in the form that cloud_connections uses for each
    // element of its list.
    return cloud::connections::to_json(*view);
}

Result<json::Json> cancel_connect(Ctx ctx) {
    // With no registry there is nothing to cancel, and the answer is null either way, so the
    // interface need not know whether a sign-in is pending.
    if (ctx.state.cloud) ctx.state.cloud->cancel_pending();
    return json::Json(nullptr);
}

Result<json::Json> disconnect(Ctx ctx, const ProviderName& provider) {
    if (!ctx.state.cloud || !ctx.state.store) return fail(kNoRegistry);
    auto owner = account::cloud_owner(*ctx.state.store);
    if (!owner) return fail(kSignInFirst);
    // Forgetting the token under a running upload would fail its files one by one.
    for (const auto& id : jobs::running_jobs(ctx.state)) {
        auto destinations = ctx.state.store->destinations(id);
        // If a job's destinations can't be read, it is unknown whether it uses this drive, so the
        // connection is kept and the error returned.
        if (!destinations) return fail(destinations.error().display());
        for (const auto& destination : *destinations) {
            auto target = cloud::CloudTarget::parse(destination);
            // A destination that does not parse as a cloud target, or that names another provider,
            // does not block. With one job writing to Dropbox, Box can still be disconnected, but
            // Dropbox cannot.
            if (target && target->provider == provider.provider)
                return fail("A running job is backing up to " + std::string(provider.provider.display_name()) +
                            ". Stop it first.");
        }
    }
    auto done = ctx.state.cloud->disconnect(*ctx.state.store, provider.provider, *owner);
    if (!done) return fail(done.error());
    return json::Json(nullptr);
}

// A failed provider call as the folder commands word it: the provider's own sentence when it gave
// one, else that it couldn't be reached.
error::AppError folder_error(cloud::Provider provider, const cloud::CloudError& e) {
    using Kind = cloud::CloudError::Kind;
    // For the other kinds the error's own text is dropped in favour of the general sentence below.
    if (e.kind == Kind::Reconnect || e.kind == Kind::Refused) return error::msg(e.text);
    return error::msg("Couldn't reach " + std::string(provider.display_name()) +
                      ". Check the connection and try again.");
}

Result<json::Json> cloud_folders(Ctx ctx, ProviderName p, std::optional<std::string> parent_id) {
    // Sign-in and connection errors from cloud_remote pass through unchanged; only a failed
    // provider call is reworded by folder_error.
    auto remote = TRY(cloud_remote(ctx.state, p.provider));
    // A missing or null parent means the provider's root folder. An empty string counts as a given
    // id and is passed on as it is.
    auto folders = remote->list_folders(parent_id.value_or(cloud::root_folder(p.provider)));
    if (!folders) return fail(folder_error(p.provider, folders.error()));
    json::Json out = json::Json::array();
    for (const auto& f : *folders) out.push_back(cloud::to_json(f));
    return out;
}

Result<json::Json> cloud_create_folder(Ctx ctx, ProviderName p, std::optional<std::string> parent_id, std::string name) {
    // An unusable name is reported before the connection is looked up, connected or not.
    const std::string trimmed = TRY(jobs::validate_subfolder(name));
    auto remote = TRY(cloud_remote(ctx.state, p.provider));
    auto id = remote->ensure_folder(parent_id.value_or(cloud::root_folder(p.provider)), trimmed);
    if (!id) return fail(folder_error(p.provider, id.error()));
    // The answer carries the validated name that was sent to the provider, not the text as typed,
    // together with the id that ensure_folder returned.
    return cloud::to_json(cloud::Folder{std::move(*id), trimmed});
}

}  // namespace
}  // namespace vedeve::app::commands

namespace vedeve::json {
// Placed before add_cloud_commands, where command<ProviderName> instantiates the decoding. The
// bodies above only take the finished value, so they can come first.
template <>
struct Decode<app::commands::ProviderName> {
    static Result<app::commands::ProviderName, Error> run(const Json& v) {
        // The argument is the provider value itself, not an object around it, so the provider's
        // own decoder does the work and its error is passed on.
        auto provider = decode<cloud::Provider>(v);
        if (!provider) return Err(std::move(provider).error());
        return app::commands::ProviderName{*provider};
    }
};
}  // namespace vedeve::json

namespace vedeve::app::commands {

// Registers the cloud commands; keys and types are paired by position and must follow the order of
// the body's parameters after the context.
void add_cloud_commands(CommandTable& t) {
    using P = ProviderName;
    using OptS = std::optional<std::string>;
    t.add(command<>("cloud_connections", Mode::Sync, {}, connections));
    t.add(command<P>("cloud_connect", Mode::Async, {"provider"}, connect));
    t.add(command<>("cloud_cancel_connect", Mode::Sync, {}, cancel_connect));
    t.add(command<P>("cloud_disconnect", Mode::Async, {"provider"}, disconnect));
    // OptS makes parentId optional, which is how the interface asks for the top level without
    // knowing the provider's root id.
    t.add(command<P, OptS>("cloud_folders", Mode::Async, {"provider", "parentId"}, cloud_folders));
    t.add(command<P, OptS, std::string>("cloud_create_folder", Mode::Async, {"provider", "parentId", "name"},
                                        cloud_create_folder));
}

}  // namespace vedeve::app::commands
