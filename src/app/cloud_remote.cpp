/*
 * Finds the client for the cloud folder commands, checking the store, the signed-in owner and the
 * connection in that order, so the first one missing decides the error.
 */
#include "app/cloud_remote.hpp"

#include "account/account.hpp"
#include "app/state.hpp"

namespace vedeve::app {

Result<std::shared_ptr<cloud::connections::AnyRemote>> cloud_remote(AppState& state, cloud::Provider provider) {
    if (!state.store) return fail("internal error: the cloud drives have no job store");
    auto owner = account::cloud_owner(*state.store);
    if (!owner) return fail("Sign in to VuskFolio first: connections belong to your VuskFolio account.");
    // A state without a registry answers like a provider that is not connected.
    auto remote = state.cloud ? state.cloud->remote(*state.store, provider, *owner) : nullptr;
    if (!remote) return fail(cloud::connections::not_connected(provider));
    return remote;
}

}  // namespace vedeve::app
