// The two shell plugin commands the page may call: the folder picker and revealing a path.
// Every other plugin command is unknown to the dispatcher and so refused.
#include "app/commands/commands.hpp"

namespace vedeve::app::commands {
namespace {

// The picker options the page sends: {directory, multiple, title}.
struct PickerOptions {
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> title;
};

}  // namespace
}  // namespace vedeve::app::commands

namespace vedeve::json {
template <>
struct Decode<app::commands::PickerOptions> {
    static Result<app::commands::PickerOptions, Error> run(const Json& v) {
        ObjectReader r(v, "struct OpenDialogOptions");
        app::commands::PickerOptions o;
        o.directory = r.or_default<bool>("directory", false);
        o.multiple = r.or_default<bool>("multiple", false);
        o.title = r.opt<std::string>("title");
        return r.finish(o);
    }
};
}  // namespace vedeve::json

namespace vedeve::app::commands {
namespace {

Result<json::Json> pick_folder(Ctx ctx, PickerOptions options) {
    if (!options.directory || options.multiple) return fail("Only a single folder can be chosen here.");
    auto picked = TRY(ctx.app->services().picker->pick_folder(options.title.value_or("")));
    if (!picked) return json::Json();
    return json::Json(picked->string());
}

Result<json::Json> reveal_item(Ctx ctx, std::string path) {
    TRY(ctx.app->services().opener->reveal(path));
    return json::Json();
}

}  // namespace

void add_plugin_commands(CommandTable& t) {
    t.add(command<PickerOptions>("plugin:dialog|open", Mode::Async, {"options"}, pick_folder));
    t.add(command<std::string>("plugin:opener|reveal_item_in_dir", Mode::Async, {"path"}, reveal_item));
}

}  // namespace vedeve::app::commands
