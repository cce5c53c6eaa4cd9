// Commands of the cloud drives.
#include "app/commands/commands.hpp"
#include "cloud/target.hpp"

namespace vedeve::app::commands {
namespace {

// A provider as the interface names it: "dropbox", "box" or "googleDrive".
struct ProviderName {
    cloud::Provider provider = cloud::Provider::Dropbox;
};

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
    t.add(command<P, OptS>("cloud_folders", Mode::Async, {"provider", "parentId"}, unbuilt));
    t.add(command<P, OptS, std::string>("cloud_create_folder", Mode::Async, {"provider", "parentId", "name"},
                                        unbuilt));
}

}  // namespace vedeve::app::commands
