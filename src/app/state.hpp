// AppState: the one managed object that every command and launch task reads. Setup builds it
// and registers it once; it lives for the whole process and its fields are never replaced. The
// interior of each component changes under that component's own lock: here the active-job table
// ("active") and the queue ("queued"); lock order "queued" → "active" → store.
// Components of subsystems that join later add their fields here and their step to setup.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "facts/cache.hpp"
#include "scan/warming.hpp"
#include "util/sync.hpp"

namespace vedeve::cloud::connections {
class Connections;
}
namespace vedeve::cull {
class Cull;
}
namespace vedeve::db {
class Store;
}
namespace vedeve::handoff {
class Mirror;
class Sorter;
}
namespace vedeve::models {
class Manager;
}
namespace vedeve::folio {
class Doded;
}
namespace vedeve::pipeline {
class Control;
class Followers;
}
namespace vedeve::originals {
class Uploader;
}
namespace vedeve::platform {
class Vault;
}
namespace vedeve::search {
class Search;
}
namespace vedeve::llama {
class Llama;
}
namespace vedeve::updater {
class Updates;
}

namespace vedeve::app {

struct AppState {
    // The job database "vedeve.db".
    std::shared_ptr<db::Store> store;
    // The cache folder joined with "previews" (only the path; nothing creates it at start).
    std::filesystem::path previews;
    // The gallery-service client, shared by every request to VuskFolio.
    std::shared_ptr<folio::Doded> folio;
    // The system credential store: the gallery publish token, the cloud drives' tokens.
    std::shared_ptr<platform::Vault> vault;
    // The cloud-connection registry; without one every cloud drive counts as not connected.
    std::shared_ptr<cloud::connections::Connections> cloud;
    // The active-job table: job id → the job's control.
    util::Guarded<std::map<std::string, std::shared_ptr<pipeline::Control>>> active{"active"};
    // Queued job ids, in queue order.
    util::Guarded<std::vector<std::string>> queued{"queued"};
    // The claim set of video-processing followers, one per job (setup creates it empty).
    std::shared_ptr<pipeline::Followers> video_followers;
    // Photo search, or the display text of its start-up failure.
    std::variant<std::shared_ptr<search::Search>, std::string> search;
    // The local model server wrapper; the exit handling stops its child.
    std::shared_ptr<llama::Llama> llama;
    // Generations of source scans and of source-event requests: a newer request supersedes an
    // older one.
    std::shared_ptr<std::atomic<std::uint64_t>> scan_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> events_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The source-facts cache shared by scans, event requests, warming and job start. Setup opens
    // it over "source-facts.db" in the cache folder; a state built without setup keeps facts in
    // memory only.
    std::shared_ptr<filter::Cache> facts = std::make_shared<filter::Cache>();
    // Source warming: the warm-up in progress and the newest one whose dates are cached.
    std::shared_ptr<scan::Warming> warming = std::make_shared<scan::Warming>();
    // The model catalogue over the data folder's "models", and the cull engine.
    std::shared_ptr<models::Manager> models;
    std::shared_ptr<cull::Cull> cull;
    // The hand-off sorter and selects mirror (setup creates both empty).
    std::shared_ptr<handoff::Sorter> sorter;
    std::shared_ptr<handoff::Mirror> mirror;
    // The jobs whose RAW-originals upload has a running uploader (setup creates it empty).
    std::shared_ptr<originals::Uploader> originals;
    // Self-update: its configuration, status and pending package (setup builds it; without one
    // the program has no update configuration).
    std::shared_ptr<updater::Updates> updates;
};

// The ids of the jobs whose control in the active-job table is marked running, followed by the
// queued ids (locks "queued", then "active").
std::vector<std::string> open_jobs(AppState& state);

}  // namespace vedeve::app
