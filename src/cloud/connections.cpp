/*
 * Turns stored settings records into what the interface and the jobs see of an owner's cloud
 * drives. The record decides: list() and connected() go through record(), and remote() returns
 * nothing without one. remote() also needs an OAuth client for the provider; it then takes the
 * connection's token holder from the auths_ map, making it on first use, and joins it with the
 * base addresses and the shared HTTP client. connect() and disconnect() change the same map and
 * records, so a holder found here may come from a fresh sign-in.
 */
#include "cloud/connections.hpp"

#include "cloud/oauth.hpp"
#include "db/store.hpp"
#include "cloud/hosts.hpp"

namespace vedeve::cloud::connections {
namespace {

constexpr Provider kProviders[] = {Provider::Dropbox, Provider::Box, Provider::GoogleDrive};

std::shared_ptr<const http::Client> cloud_client() {
    http::ClientOptions options;
    options.user_agent = std::string(http::kUserAgent);
    options.connect_timeout = std::chrono::seconds(15);
    options.request_timeout = std::chrono::seconds(90);
    // Bearer tokens travel on these requests: a redirect must never carry one elsewhere.
    options.redirects = http::Redirects::off();
    return std::make_shared<const http::Client>(options);
}

}  // namespace

std::string record_key(Provider provider, std::string_view owner) {
    return "cloud." + std::string(provider.destination_key()) + ":" + std::string(owner);
}

std::string not_connected(Provider provider) {
    const std::string name(provider.display_name());
    return name + " isn't connected. Connect " + name + " in Settings \u2192 Connections.";
}

json::Json to_json(const ConnectionView& view) {
    json::Json out = json::Json::object();
    out["provider"] = std::string(view.provider.json_name());
    out["name"] = std::string(view.provider.display_name());
    out["available"] = view.available;
    out["connected"] = view.connected;
    // Missing values are written as null, not left out, so a reader finds the same six keys for
    // each provider.
    out["account"] = view.account ? json::Json(*view.account) : json::Json(nullptr);
    out["connectedAt"] = view.connected_at ? json::Json(*view.connected_at) : json::Json(nullptr);
    return out;
}

Connections::Connections(std::shared_ptr<auth::Vault> vault) : vault_(std::move(vault)), http_(cloud_client()) {}

std::optional<Record> Connections::record(db::Store& store, Provider provider, std::string_view owner) const {
    auto value = store.setting(record_key(provider, owner));
    // Two cases in one test: the store could not be read, or it was read and has no such setting.
    if (!value || !*value) return std::nullopt;
    auto record = json::decode_text<Record>(**value);
    if (!record) return std::nullopt;
    return std::move(record).value();
}

std::vector<ConnectionView> Connections::list(db::Store& store, std::string_view owner) const {
    std::vector<ConnectionView> out;
    for (Provider p : kProviders) {
        ConnectionView view;
        view.provider = p;
        // Availability and connection are independent. A record left from a build that had a
        // client shows as connected but not available, and remote() gives nothing for it.
        view.available = oauth::client(p).has_value();
        if (auto r = record(store, p, owner)) {
            view.connected = true;
            view.account = std::move(r->account);
            view.connected_at = std::move(r->connected_at);
        }
        out.push_back(std::move(view));
    }
    return out;
}

bool Connections::connected(db::Store& store, Provider provider, std::string_view owner) const {
    return record(store, provider, owner).has_value();
}

std::shared_ptr<AnyRemote> Connections::remote(db::Store& store, Provider provider, std::string_view owner) {
    if (!record(store, provider, owner)) return nullptr;
    auto client = oauth::client(provider);
    if (!client) return nullptr;
    const std::string key = auth::connection_key(provider, owner);

    std::shared_ptr<auth::Auth> holder;
    {
        auto map = auths_.lock();
        // Looking up and filling the slot under one lock gives two threads that ask at once the
        // same holder. It is copied out before the lock goes, because `slot` refers into the map
        // and disconnect() may erase the entry.
        auto& slot = (*map)[key];
        if (!slot) slot = std::make_shared<auth::Auth>(key, std::move(client), vault_, http_, provider);
        holder = slot;
    }

    auto remote = std::make_shared<AnyRemote>();
    remote->provider = provider;
    remote->auth = std::move(holder);
    remote->http = http_;
    using platform::Remote;
    switch (provider) {
        case Provider::Dropbox:
            remote->api_base = host_url(Remote::DropboxApi, "/2");
            remote->second_base = host_url(Remote::DropboxContent, "/2");
            break;
        case Provider::Box:
            remote->api_base = host_url(Remote::BoxApi, "/2.0");
            remote->second_base = host_url(Remote::BoxUpload, "/api/2.0");
            break;
        case Provider::GoogleDrive:
            remote->api_base = host_url(Remote::GdriveApi, "/drive/v3");
            // Google Drive has uploads on the same host under another path, where the other two
            // providers use a second host.
            remote->second_base = host_url(Remote::GdriveApi, "/upload/drive/v3");
            break;
    }
    return remote;
}

}  // namespace vedeve::cloud::connections

namespace vedeve::json {

// The member names must match those connect() writes: record() turns a decoding error into none,
// so a mismatch would make a stored connection look unconnected.
Result<cloud::connections::Record, Error> Decode<cloud::connections::Record>::run(const Json& v) {
    ObjectReader r(v, "struct Record");
    cloud::connections::Record record;
    record.account = r.req<std::string>("account");
    record.connected_at = r.req<std::string>("connectedAt");
    return r.finish(std::move(record));
}

}  // namespace vedeve::json
