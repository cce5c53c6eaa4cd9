// pipeline::Env: the context of one launched job, built by the launch and handed read-only to its
// runner, its passes and every worker. Services of later subsystems join it as they are built.
// Immutable once built; share it through a shared_ptr.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "util/runtime.hpp"
#include "util/sync.hpp"

namespace vedeve::cloud::connections {
struct JobCloud;
}
namespace vedeve::cull {
class Cull;
}
namespace vedeve::db {
class Store;
}
namespace vedeve::folio {
class Doded;
}
namespace vedeve::http {
class Client;
}
namespace vedeve::handoff {
class Mirror;
}
namespace vedeve::originals {
class Uploader;
}

namespace vedeve::pipeline {

struct Env {
    std::shared_ptr<db::Store> store;
    // The "previews" folder of the application cache.
    std::filesystem::path previews;
    // For a gallery job: whether the account counts faces ("face_count") and checks closed eyes
    // ("eyes_state"); both false without a gallery.
    bool face_count = false;
    bool eyes_state = false;
    // The base wait of cloud retries and the first video retry delay.
    util::Clock::duration retry_base = util::scaled(std::chrono::seconds(2));
    // The folders under which removable media are mounted; a destination below one of them must
    // still be on its mounted volume before anything is written there.
    std::vector<std::filesystem::path> volume_roots;
    // Bytes per second that each local copy worker may write; 0 = no cap. Only the test host
    // sets a cap (see copy_pace.hpp).
    std::uint64_t copy_rate = 0;
    // The job's cloud drives: a remote per connected provider of its destinations, and the folders
    // its cloud copy workers resolve. Never null for a launched job.
    std::shared_ptr<cloud::connections::JobCloud> cloud;
    // The file-system calls of every copy; tests wrap it to inject faults.
    platform::Fs* fs = &platform::real_fs();
    // The gallery service of a gallery job: the signed-in account's server address (no trailing
    // slash) and publish token; both empty without a gallery.
    std::string server;
    std::string token;
    // The application's gallery-service client.
    std::shared_ptr<const folio::Doded> folio;
    // The job's own client for preview uploads and upload reports: 15 s to connect, 90 s per
    // request, redirects off (a bearer token never follows one).
    std::shared_ptr<const http::Client> http;
    // The application's cull engine: the pick cache the hand-off and the judge read and drop.
    std::shared_ptr<cull::Cull> cull;
    // Video publishing: the most bytes one tus PATCH carries (one chunk in memory per video), and
    // the first pause of a video follower between two polls of the gallery service.
    std::uint64_t chunk_limit = 8 * 1024 * 1024;
    util::Clock::duration poll_interval = util::scaled(std::chrono::seconds(5));
    // The application's selects mirror table: at most one mirror thread per job. Without it no
    // mirror starts.
    std::shared_ptr<handoff::Mirror> mirror;
    // The application's RAW-originals claim set: which jobs have a running uploader.
    std::shared_ptr<originals::Uploader> originals;
};

}  // namespace vedeve::pipeline
