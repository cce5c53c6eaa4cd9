// Commands of the cloud drives.
#include "app/cloud_remote.hpp"
#include "app/commands/commands.hpp"
#include "cloud/remote.hpp"
#include "cloud/target.hpp"
#include "jobs/naming.hpp"

namespace vedeve::app::commands {
namespace {

// A provider as the interface names it: "dropbox", "box" or "googleDrive".
struct ProviderName {
    cloud::Provider provider = cloud::Provider::Dropbox;
};

// A failed provider call as the folder commands word it: the provider's own sentence when it gave
// one, else that it couldn't be reached.
error::AppError folder_error(cloud::Provider provider, const cloud::CloudError& e) {
    using Kind = cloud::CloudError::Kind;
    if (e.kind == Kind::Reconnect || e.kind == Kind::Refused) return error::msg(e.text);
    return error::msg("Couldn't reach " + std::string(provider.display_name()) +
                      ". Check the connection and try again.");
}

Result<json::Json> cloud_folders(Ctx ctx, ProviderName p, std::optional<std::string> parent_id) {
    auto remote = TRY(cloud_remote(ctx.state, p.provider));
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
    return cloud::to_json(cloud::Folder{std::move(*id), trimmed});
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
    t.add(command<>("cloud_connections", Mode::Sync, {}, unbuilt));
    t.add(command<P>("cloud_connect", Mode::Async, {"provider"}, unbuilt));
    t.add(command<>("cloud_cancel_connect", Mode::Sync, {}, unbuilt));
    t.add(command<P>("cloud_disconnect", Mode::Async, {"provider"}, unbuilt));
    t.add(command<P, OptS>("cloud_folders", Mode::Async, {"provider", "parentId"}, cloud_folders));
    t.add(command<P, OptS, std::string>("cloud_create_folder", Mode::Async, {"provider", "parentId", "name"},
                                        cloud_create_folder));
}

}  // namespace vedeve::app::commands
