/*
 * Puts a start request through its checks in one straight run and gathers what they yield in an
 * AcceptedRequest. TRY leaves at the first failure, so later steps can rely on earlier ones: the
 * roles are paired with the destinations, both are ordered together, and the copy destinations
 * come from that ordered pair.
 */
#include "jobs/validate.hpp"

#include "account/account.hpp"
#include "app/state.hpp"
#include "cloud/connections.hpp"
#include "cloud/target.hpp"
#include "jobs/active.hpp"
#include "jobs/destinations.hpp"
#include "platform/remotes.hpp"

namespace vedeve::jobs {

namespace {

// A cloud destination passes only when the signed-in account has connected its provider.
Result<void> check_cloud_connections(app::AppState& state, const std::vector<std::string>& ordered) {
    for (const auto& destination : ordered) {
        auto target = cloud::CloudTarget::parse(destination);
        if (!target) continue;
        auto owner = account::cloud_owner(*state.store);
        // Without a signed-in owner or a cloud service the destination is refused just like an
        // unconnected one.
        if (owner && state.cloud && state.cloud->connected(*state.store, target->provider, *owner)) continue;
        return fail(cloud::connections::not_connected(target->provider));
    }
    return {};
}

}  // namespace

Result<AcceptedRequest> validate_request(app::AppState& state, StartJob request) {
    if (!request.queue) TRY(source_free(state, request.source));
    state.warming->next_generation();

    AcceptedRequest out;
    out.fields = TRY(check_fields(request, *state.store));
    TRY(validate_destinations(request.source, request.destinations, platform::volume_roots()));

    auto roles = TRY(request_roles(request));
    auto ordered = order_destinations_with_roles(request.destinations, roles);
    if (request.select_first) {
        TRY(validate_select_first(ordered.destinations, request.cull));
        // Select first overrides the requested roles, so this must precede copy_destinations,
        // which reads them.
        for (auto& role : ordered.roles) role = db::DestinationRole::Selects;
    } else {
        TRY(validate_destination_roles(ordered.destinations, ordered.roles, request.cull));
    }
    out.copy_destinations = copy_destinations(ordered.destinations, ordered.roles, request.select_first);
    TRY(check_cloud_connections(state, ordered.destinations));
    TRY(check_rename(request));

    // The moves come last because the checks above still read `ordered` and `request`.
    out.destinations = std::move(ordered.destinations);
    out.roles = std::move(ordered.roles);
    out.request = std::move(request);
    return out;
}

}  // namespace vedeve::jobs
