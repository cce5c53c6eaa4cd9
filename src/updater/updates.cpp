/*
 * Holds the self-update status and decides whether updates are configured at all. manage prunes
 * earlier versions and builds the shared Updates from the host address and public key; set then
 * replaces the status and announces it, and status reads it back.
 */
#include "updater/updates.hpp"


#include <cstdio>

#include "platform/remotes.hpp"

#ifndef VEDEVE_UPDATER_PUBKEY
#define VEDEVE_UPDATER_PUBKEY ""
#endif

namespace vedeve::updater {
namespace {

std::mutex g_key_mutex;
std::optional<std::string> g_replaced_key;

// Returns a copy made under the lock, so a concurrent replace_pubkey can't change the text while
// the caller uses it.
std::string current_pubkey() {
    std::lock_guard lk(g_key_mutex);
    return g_replaced_key ? *g_replaced_key : std::string(built_in_pubkey());
}

}  // namespace

std::string_view built_in_pubkey() { return VEDEVE_UPDATER_PUBKEY; }

void replace_pubkey(std::string pubkey) {
    std::lock_guard lk(g_key_mutex);
    g_replaced_key = std::move(pubkey);
}

std::optional<Config> configuration(std::string_view host_address, std::string_view pubkey) {
    if (host_address.empty() || pubkey.empty()) return std::nullopt;
    std::string endpoint(host_address);
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    endpoint += kFeedPath;
    return Config{std::move(endpoint), std::string(pubkey)};
}

std::optional<Config> configuration() {
    return configuration(platform::remote_address(platform::Remote::Update), current_pubkey());
}

UpdateStatus Updates::status() const {
    if (!config) return state::NotConfigured{};
    // The temporary from lock() lasts until the status has been copied.
    return *current_.lock();
}

// The status is stored before the event goes out, so a listener that asks for it finds this one or
// a later one. The lock is gone by then, so the listener can call status().
void Updates::set(const app::AppHandle& app, UpdateStatus status) {
    *current_.lock() = status;
    try {
        (void)app->emit("update-status", to_json(status));
    } catch (...) {
        // Delivery is best effort; the stored status stays replaced.
    }
}

std::shared_ptr<Updates> manage() {
    // The version running now is the one "current" names: the one it replaced goes.
    if (auto root = running_install_root()) {
        for (const auto& name : prune_versions(*root))
            std::fprintf(stderr, "updater: removed the earlier version folder %s\n", name.c_str());
    }
    // The key is read at this point, so replace_pubkey has to come earlier to affect this object.
    return std::make_shared<Updates>(configuration());
}

}  // namespace vedeve::updater
