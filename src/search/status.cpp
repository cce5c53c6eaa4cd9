/*
 * Turns the status of photo search into JSON. The overload for the whole status calls the ones for
 * the model, the index and the folders, and a variant's current state becomes a flat object. Its
 * "state" key is written first and the state's own numbers or message follow in a fixed sequence,
 * so reordering the assignments changes the document. The functions keep no state between calls.
 */
#include "search/status.hpp"

namespace vedeve::search {

namespace {

// Inherits from the given lambdas and exposes their call operators as one overload set, so
// std::visit picks the lambda by the type held. A new alternative in a variant without a matching
// lambda stops the build.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Deduces the bases from the lambdas in the braces, whose types can't be written out.
template <class... F>
Overload(F...) -> Overload<F...>;

// Callers append their own keys after this returns, which keeps "state" in front.
json::Json tagged(const char* state) {
    json::Json j = json::Json::object();
    j["state"] = state;
    return j;
}

}  // namespace

json::Json to_json(const ModelState& s) {
    return std::visit(Overload{
                          [](const ModelNotInstalled& m) {
                              auto j = tagged("notInstalled");
                              j["size"] = m.size;
                              return j;
                          },
                          [](const ModelDownloading& m) {
                              auto j = tagged("downloading");
                              j["done"] = m.done;
                              j["total"] = m.total;
                              return j;
                          },
                          [](const ModelReady&) { return tagged("ready"); },
                          [](const ModelFailed& m) {
                              auto j = tagged("failed");
                              j["message"] = m.message;
                              return j;
                          },
                      },
                      s);
}

json::Json to_json(const IndexState& s) {
    return std::visit(Overload{
                          [](const IndexIdle&) { return tagged("idle"); },
                          [](const IndexScanning&) { return tagged("scanning"); },
                          [](const IndexIndexing& i) {
                              auto j = tagged("indexing");
                              j["done"] = i.done;
                              j["total"] = i.total;
                              j["perPhotoMs"] = i.per_photo_ms;
                              return j;
                          },
                          [](const IndexPaused& i) {
                              auto j = tagged("paused");
                              j["done"] = i.done;
                              j["total"] = i.total;
                              return j;
                          },
                          [](const IndexFailed& i) {
                              auto j = tagged("failed");
                              j["message"] = i.message;
                              return j;
                          },
                      },
                      s);
}

json::Json to_json(const index::Folder& f) {
    json::Json j = json::Json::object();
    j["id"] = f.id;
    j["path"] = f.path;
    j["photos"] = f.photos;
    j["indexed"] = f.indexed;
    j["failed"] = f.failed;
    return j;
}

json::Json to_json(const Status& s) {
    json::Json folders = json::Json::array();
    // With no folders the array stays empty, so "folders" is still written.
    for (const auto& f : s.folders) folders.push_back(to_json(f));
    json::Json j = json::Json::object();
    j["model"] = to_json(s.model);
    j["index"] = to_json(s.index);
    j["folders"] = std::move(folders);
    return j;
}

// Uses the ordinary states, so a start failure serializes in the same shape as any other status: a
// failed model, an idle index and an empty folder list.
Status unavailable_status(const std::string& why) {
    return Status{ModelFailed{"Photo search couldn't start: " + why}, IndexIdle{}, {}};
}

}  // namespace vedeve::search
