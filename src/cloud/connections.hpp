// The cloud-connection registry: which cloud drives the signed-in VuskFolio account has
// connected. This build has no cloud sign-in, so the registry keeps no connection and lists every
// provider as not connected; a job's cloud destination is therefore refused at its check.
// Lives in AppState for the whole process. Stateless so far; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/target.hpp"

namespace vedeve::db {
class Store;
}

namespace vedeve::cloud::connections {

// One provider as the interface sees it.
struct ConnectionView {
    Provider provider = Provider::Dropbox;
    bool available = false;  // this build can connect the provider
    bool connected = false;  // a connection is stored for the provider and the owner
    std::optional<std::string> account;
    std::optional<std::string> connected_at;
};

class Connections {
public:
    // The three providers for `owner` (the signed-in account's owner key), in the order Dropbox,
    // Box, Google Drive.
    std::vector<ConnectionView> list(db::Store& store, std::string_view owner) const;
    // Whether `provider` is connected for `owner`.
    bool connected(db::Store& store, Provider provider, std::string_view owner) const;
};

}  // namespace vedeve::cloud::connections
