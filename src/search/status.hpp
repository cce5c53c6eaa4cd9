// The states of photo search and its one status document: the answer of "search_status" and the
// payload of "search-status". JSON keys come in a fixed order ("state" first, then the variant's
// own keys), because the interface and tests compare documents as written.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "util/json.hpp"

namespace vedeve::search {

// The search model: not installed (with the bytes its files take), being downloaded, ready, or
// failed with a message.
struct ModelNotInstalled {
    std::uint64_t size = 0;
};
struct ModelDownloading {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
struct ModelReady {};
struct ModelFailed {
    std::string message;
};
using ModelState = std::variant<ModelNotInstalled, ModelDownloading, ModelReady, ModelFailed>;

// The indexer: idle (the initial state), scanning the folders, indexing, paused while a copy job
// runs, or failed with the last run's error.
struct IndexIdle {};
struct IndexScanning {};
struct IndexIndexing {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t per_photo_ms = 0;
};
struct IndexPaused {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
struct IndexFailed {
    std::string message;
};
using IndexState = std::variant<IndexIdle, IndexScanning, IndexIndexing, IndexPaused, IndexFailed>;

namespace index {
// One indexed folder with its counts; `indexed` counts vectors of any model.
struct Folder {
    std::int64_t id = 0;
    std::string path;
    std::int64_t photos = 0;
    std::int64_t indexed = 0;
    std::int64_t failed = 0;
};
}  // namespace index

struct Status {
    ModelState model;
    IndexState index;
    std::vector<index::Folder> folders;
};

json::Json to_json(const ModelState& s);
json::Json to_json(const IndexState& s);
json::Json to_json(const index::Folder& f);
json::Json to_json(const Status& s);

// The status "search_status" answers when photo search couldn't start with the text `why`.
Status unavailable_status(const std::string& why);

}  // namespace vedeve::search
