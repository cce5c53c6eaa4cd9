// Reading the provider's answer to "who signed in". Kept apart from the sign-in so the fuzz build
// takes the reader alone.
#include "cloud/connections.hpp"
#include "util/text.hpp"

namespace vedeve::cloud::connections {
namespace {

constexpr std::size_t kLabelChars = 120;

// The string at `path` below `value`, or none.
const json::Json* member(const json::Json& value, std::initializer_list<const char*> path) {
    const json::Json* at = &value;
    for (const char* name : path) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(name);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at->is_string() ? at : nullptr;
}

}  // namespace

std::optional<std::string> label_from(Provider provider, std::string_view body) {
    auto parsed = json::parse_strict(body);
    if (!parsed) return std::nullopt;
    const json::Json* found = nullptr;
    switch (provider) {
        case Provider::Dropbox:
            found = member(*parsed, {"email"});
            if (!found) found = member(*parsed, {"name", "display_name"});
            break;
        case Provider::Box:
            found = member(*parsed, {"login"});
            if (!found) found = member(*parsed, {"name"});
            break;
        case Provider::GoogleDrive:
            found = member(*parsed, {"user", "emailAddress"});
            if (!found) found = member(*parsed, {"user", "displayName"});
            break;
    }
    if (!found) return std::nullopt;
    return util::first_chars(found->get<std::string>(), kLabelChars);
}

}  // namespace vedeve::cloud::connections
