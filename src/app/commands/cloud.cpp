// Commands of the cloud drives.
#include "account/account.hpp"
#include "app/commands/commands.hpp"
#include "app/state.hpp"
#include "cloud/connections.hpp"
#include "cloud/target.hpp"
#include "db/store.hpp"
#include "jobs/active.hpp"
#include "util/runtime.hpp"

namespace vedeve::app::commands {
namespace {

// A provider as the interface names it: "dropbox", "box" or "googleDrive".
struct ProviderName {
    cloud::Provider provider = cloud::Provider::Dropbox;
};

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

Result<json::Json> connect(Ctx ctx, const ProviderName& provider) {
    if (!ctx.state.cloud || !ctx.state.store) return fail(kNoRegistry);
    auto owner = account::cloud_owner(*ctx.state.store);
    if (!owner) return fail(kSignInFirst);
    auto opener = ctx.app->services().opener;
    if (!opener) return fail("internal error: there is no way to open web pages here");
    cloud::connections::SignInOptions options;
    options.ports = cloud::oauth::parse_ports(cloud::oauth::port_setting());
    options.limits.wait = util::scaled(std::chrono::seconds(300));
    options.limits.read = util::scaled(std::chrono::seconds(10));
    auto view = ctx.state.cloud->connect(*opener, *ctx.state.store, provider.provider, *owner, options);
    if (!view) return fail(view.error());
    return cloud::connections::to_json(*view);
}

Result<json::Json> cancel_connect(Ctx ctx) {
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
        if (!destinations) return fail(destinations.error().display());
        for (const auto& destination : *destinations) {
            auto target = cloud::CloudTarget::parse(destination);
            if (target && target->provider == provider.provider)
                return fail("A running job is backing up to " + std::string(provider.provider.display_name()) +
                            ". Stop it first.");
        }
    }
    auto done = ctx.state.cloud->disconnect(*ctx.state.store, provider.provider, *owner);
    if (!done) return fail(done.error());
    return json::Json(nullptr);
}

}  // namespace
}  // namespace vedeve::app::commands

namespace vedeve::json {
template <>
struct Decode<app::commands::ProviderName> {
    static Result<app::commands::ProviderName, Error> run(const Json& v) {
        auto provider = decode<cloud::Provider>(v);
        if (!provider) return Err(std::move(provider).error());
        return app::commands::ProviderName{*provider};
    }
};
}  // namespace vedeve::json

namespace vedeve::app::commands {

void add_cloud_commands(CommandTable& t) {
    using P = ProviderName;
    using OptS = std::optional<std::string>;
    t.add(command<>("cloud_connections", Mode::Sync, {}, connections));
    t.add(command<P>("cloud_connect", Mode::Async, {"provider"}, connect));
    t.add(command<>("cloud_cancel_connect", Mode::Sync, {}, cancel_connect));
    t.add(command<P>("cloud_disconnect", Mode::Async, {"provider"}, disconnect));
    t.add(command<P, OptS>("cloud_folders", Mode::Async, {"provider", "parentId"}, unbuilt));
    t.add(command<P, OptS, std::string>("cloud_create_folder", Mode::Async, {"provider", "parentId", "name"},
                                        unbuilt));
}

}  // namespace vedeve::app::commands
