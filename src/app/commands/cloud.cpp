// Commands of the cloud drives.
#include "app/commands/commands.hpp"

namespace vedeve::app::commands {
namespace {

// A provider as the interface names it: "dropbox", "box" or "googleDrive".
struct ProviderName {
    std::string name;
};

}  // namespace
}  // namespace vedeve::app::commands

namespace vedeve::json {
template <>
struct Decode<app::commands::ProviderName> {
    static Result<app::commands::ProviderName, Error> run(const Json& v) {
        if (!v.is_string()) return Err("invalid type: " + describe(v) + ", expected a provider name");
        auto name = v.get<std::string>();
        if (name != "dropbox" && name != "box" && name != "googleDrive")
            return Err("unknown variant `" + name + "`, expected one of `dropbox`, `box`, `googleDrive`");
        return app::commands::ProviderName{name};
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
