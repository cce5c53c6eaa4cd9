/*
 * Turns an UpdateStatus into the JSON object the interface receives. to_json visits the variant
 * with Writer, whose overload for the held state starts from tagged and adds that state's values.
 */
#include "updater/status.hpp"

namespace vedeve::updater {
namespace {

json::Json tagged(const char* state) { return json::Json{{"state", state}}; }

// Keeps the key present when there is no value, so a download of unknown length still has "total",
// as null.
template <class T>
json::Json or_null(const std::optional<T>& value) {
    return value ? json::Json(*value) : json::Json(nullptr);
}

// std::visit needs an overload for every alternative, so a state added to UpdateStatus without one
// here doesn't compile. The assignments in an overload follow the key order that readers are
// promised.
struct Writer {
    json::Json operator()(const state::NotConfigured&) const { return tagged("notConfigured"); }
    json::Json operator()(const state::Idle&) const { return tagged("idle"); }
    json::Json operator()(const state::Checking&) const { return tagged("checking"); }
    json::Json operator()(const state::UpToDate& s) const {
        auto j = tagged("upToDate");
        j["checkedAt"] = s.checked_at;
        return j;
    }
    json::Json operator()(const state::Available& s) const {
        auto j = tagged("available");
        j["version"] = s.version;
        j["notes"] = or_null(s.notes);
        return j;
    }
    json::Json operator()(const state::Downloading& s) const {
        auto j = tagged("downloading");
        j["version"] = s.version;
        j["downloaded"] = s.downloaded;
        j["total"] = or_null(s.total);
        return j;
    }
    json::Json operator()(const state::Ready& s) const {
        auto j = tagged("ready");
        j["version"] = s.version;
        return j;
    }
    json::Json operator()(const state::Failed& s) const {
        auto j = tagged("failed");
        j["message"] = s.message;
        return j;
    }
};

}  // namespace

json::Json to_json(const UpdateStatus& status) { return std::visit(Writer{}, status); }

}  // namespace vedeve::updater
