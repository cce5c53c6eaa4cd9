// The "start_job" call as the test host receives it: the envelope read by the strict reader, then
// the "request" argument decoded by the command's own argument binder.
#include "app/command.hpp"
#include "common.hpp"
#include "jobs/request.hpp"

namespace app = vedeve::app;
namespace json = vedeve::json;

namespace {

const app::Command& start_job() {
    static const app::Command command = app::command<vedeve::jobs::StartJob>(
        "start_job", app::Mode::Async, {"request"},
        [](app::Ctx, vedeve::jobs::StartJob request) -> vedeve::Result<json::Json> {
            if (request.rename) (void)request.rename->validate();
            return json::Json();
        });
    return command;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto body = json::parse_strict(fuzz::text_of(data, size));
    if (!body || !body->is_object()) return 0;
    json::Json args = json::Json::object();
    if (auto it = body->find("args"); it != body->end()) {
        if (!it->is_object()) return 0;
        args = *it;
    }
    (void)start_job().bind(args);
    return 0;
}
