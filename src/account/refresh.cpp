/*
 * Rebuilds the saved account from the service's answers. load_account runs load_galleries first
 * and asks for the profile after it, and it writes to the store only once the galleries have
 * arrived, so a failed load leaves the saved account as it was. current_plan is the lighter path:
 * one lookup, whose plan is patched into the saved account.
 */
#include "account/refresh.hpp"

namespace vedeve::account {

Result<GalleryLoad, std::string> load_galleries(const folio::Doded& doded, std::string_view server,
                                                std::string_view token) {
    auto connection = TRY(doded.connection(server, token));
    // A failed request leaves through TRY; an empty optional is a successful answer that selects
    // the connection's own galleries below.
    auto listed = TRY(doded.galleries(server, token));
    if (listed) return GalleryLoad{std::move(connection.workspace), std::move(*listed), true};
    return GalleryLoad{std::move(connection.workspace), std::move(connection.galleries), false};
}

Result<Account> load_account(const Services& s, std::string_view server, std::string_view token,
                             std::optional<folio::Profile> fallback) {
    auto loaded = load_galleries(s.doded, server, token);
    if (!loaded) return fail(loaded.error());
    auto fresh = s.doded.profile(server, token);
    Account account;
    account.server = std::string(server);
    account.workspace = std::move(loaded->workspace);
    account.galleries = std::move(loaded->galleries);
    // A missing profile does not fail the load. The plan then comes from the fallback, or stays
    // empty without one.
    account.profile = fresh ? std::move(fresh) : std::move(fallback);
    account.offline = false;
    account.manage = loaded->manage;
    account.plan = account.profile ? account.profile->plan : std::nullopt;
    TRY(save_account(s.store, account));
    return account;
}

std::optional<folio::Plan> current_plan(const Services& s) {
    auto who = signed_in(s.store, s.vault);
    if (!who) return std::nullopt;
    auto lookup = s.doded.me(who->server, who->token);
    // An unreachable service says nothing about the plan, so the saved one answers. Any other kind
    // except Found gives no plan and clears the saved one below.
    if (lookup.kind == folio::MeLookup::Kind::Unreachable) {
        auto cached = cached_account(s.store);
        return cached ? cached->plan : std::nullopt;
    }
    const bool found = lookup.kind == folio::MeLookup::Kind::Found;
    std::optional<folio::Plan> plan = found ? lookup.profile->plan : std::nullopt;
    auto cached = cached_account(s.store);
    // The answer belongs to the server that was asked, so a saved account of another server is
    // left alone.
    if (cached && cached->server == who->server) {
        cached->plan = plan;
        if (cached->profile && found) {
            cached->profile->capabilities = lookup.profile->capabilities;
            cached->profile->plan = lookup.profile->plan;
        }
        (void)save_account(s.store, *cached);
    }
    return plan;
}

}  // namespace vedeve::account
