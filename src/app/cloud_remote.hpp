// The signed-in account's client of one cloud drive, for the cloud folder commands. Safe from any
// thread.
#pragma once

#include <memory>

#include "cloud/connections.hpp"
#include "util/result.hpp"

namespace vedeve::app {

struct AppState;

// Fails with "Sign in to VuskFolio first: connections belong to your VuskFolio account." when no
// account is signed in, and "{} isn't connected. Connect {} in Settings → Connections." when the
// provider has no usable connection for it.
Result<std::shared_ptr<cloud::connections::AnyRemote>> cloud_remote(AppState& state, cloud::Provider provider);

}  // namespace vedeve::app
